/*
 * Turns a serializable object's property table into ordered JSON, recursing into object and list
 * properties and converting each scalar by its kind. Secrets are reduced to a marker, a database
 * configuration's SID goes through password masking, and a home directory with an absolute path
 * also gets its derived folders. ReportText and PrintReport give every report the same output
 * format.
 */
#include "cli/json_report.h"

#include <iostream>

#include "db/sql/password_mask.h"
#include "persist/config.h"
#include "persist/secret_codec.h"

namespace Quillomar::Cli {
namespace {

nlohmann::ordered_json ReportScalar(const TProperty& property) {
  std::string text = property.ReportText();
  if (property.Secret) {
    // An empty secret shows as empty and a set one only as a marker; a protected value that
    // IsProtectedElsewhere finds unreadable here gets a text of its own.
    if (text.empty()) return "";
    bool unusable = property.ProtectedAtRest && IsProtectedElsewhere(text);
    return unusable ? "(protected on another machine or by another user)" : "(set)";
  }
  switch (property.Kind) {
    case TPropertyKind::Integer:
    case TPropertyKind::Int64:
      // Negative texts go through stoll and all others through stoull, so the whole unsigned
      // 64-bit range keeps its value.
      if (!text.empty() && text.front() == '-') return std::stoll(text);
      return std::stoull(text);
    case TPropertyKind::Boolean:
      // Only the exact text "true" counts as true.
      return text == "true";
    case TPropertyKind::Float:
      return ParseFloat(text, property.Name);
    default:
      return text;
  }
}

bool IsComponentBase(const TProperty& property) {
  return property.Name == "Name" || property.Name == "Tag";
}

void ReportFolders(THomeDirConfig& home, nlohmann::ordered_json& json) {
  json["InboxFolder"] = home.InboxFolder();
  json["WorkFolder"] = home.WorkFolder();
  json["PendingFolder"] = home.PendingFolder();
  json["OutboxFolder"] = home.OutboxFolder();
  json["ProcessedFolder"] = home.ProcessedFolder();
  json["ErrorFolder"] = home.ErrorFolder();
  json["AuxiliaryFolder"] = home.AuxiliaryFolder();
}

}  // namespace

nlohmann::ordered_json ReportObject(TSerializable& object) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  TPropertyTable table = object.Properties();
  for (const TProperty& property : table.Items()) {
    switch (property.Kind) {
      case TPropertyKind::Object:
        json[property.Name] = ReportObject(*property.Object);
        break;
      case TPropertyKind::List: {
        nlohmann::ordered_json items = nlohmann::ordered_json::array();
        for (size_t i = 0; i < property.List->Count(); ++i)
          items.push_back(ReportObject(property.List->ItemAt(i)));
        json[property.Name] = items;
        break;
      }
      default:
        // The component base's Name and Tag only matter when a file set them.
        if (IsComponentBase(property) && (property.GetText().empty() || property.GetText() == "0"))
          break;
        json[property.Name] = ReportScalar(property);
        // A connect identifier may carry a password of its own.
        if (property.Name == "SID" && dynamic_cast<TDatabaseConfig*>(&object) != nullptr)
          json[property.Name] = MaskPasswords(property.ReportText());
        break;
    }
  }
  // A home directory without an absolute Path has no folders to show.
  if (auto* home = dynamic_cast<THomeDirConfig*>(&object); home && home->HasAbsolutePath())
    ReportFolders(*home, json);
  return json;
}

std::string ReportText(const nlohmann::ordered_json& report) {
  // The false argument keeps non-ASCII characters as UTF-8 instead of escaping them.
  return report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void PrintReport(const nlohmann::ordered_json& report) {
  std::cout << ReportText(report) << "\n";
}

}  // namespace Quillomar::Cli
