/*
 * Maps report-table column names to the string members of a report line, and writes a completed
 * line to the database. WriteReportLine first checks the site numbers, the code and the numeric
 * texts. It then builds the insert SQL from a fixed head and one of three endings, and binds every
 * parameter by name, turning absent or empty values into NULL.
 */
#include "jobs/report_line.h"

#include "db/sql/statement.h"
#include "jobs/import_texts.h"

namespace Quillomar {

// Names match exactly and case-sensitively; LINE_DATE and REPORT_TABLE are not returned here.
std::optional<std::string>* CSVReportLine::TextMember(std::string_view column) {
  if (column == "EMITENT_ID") return &EmitentID;
  if (column == "FILIAL_ID") return &FilialID;
  if (column == "LINE_CODE") return &LineCode;
  if (column == "LINE_NAME") return &LineName;
  if (column == "AMOUNT") return &Amount;
  if (column == "QUANTITY") return &Quantity;
  if (column == "REFERENCE") return &Reference;
  return nullptr;
}

std::string CSVReportLine::Label() const {
  return ReportTable + " " + EmitentID.value_or("?") + "/" + FilialID.value_or("?") + " " +
         LineCode.value_or("?");
}

namespace {

void BindText(TDbStatement& statement, const char* name, const std::optional<std::string>& value) {
  if (value && !value->empty())
    statement.Param(name).SetText(*value);
  else
    statement.Param(name).SetNull();
}

void BindNumber(TDbStatement& statement, const char* name,
                const std::optional<std::string>& value) {
  if (value && !value->empty())
    statement.Param(name).SetDecimal(*value);
  else
    statement.Param(name).SetNull();
}

bool IsNumberText(const std::optional<std::string>& value) {
  return !value || value->empty() || IsDecimalText(*value);
}

}  // namespace

bool WriteReportLine(const CSVReportLine& line, const THomeDirConfig& homeDir, TDbSession& session,
                     int64_t version, std::string& problem) {
  // The site numbers only have to be present; LINE_CODE must also be non-empty.
  if (!line.EmitentID || !line.FilialID || !line.LineCode || line.LineCode->empty()) {
    problem = "the line has no EMITENT_ID, FILIAL_ID or LINE_CODE";
    return false;
  }
  for (const auto* number : {&line.EmitentID, &line.FilialID, &line.Amount, &line.Quantity})
    if (!IsNumberText(*number)) {
      // This is reached only for a present, non-empty text, since IsNumberText accepts absent or
      // empty ones, so the double dereference holds a value.
      problem = "\"" + **number + "\" is not a number";
      return false;
    }
  // Compares decimal text against the configured numbers: with EmitentID 12 and FilialID 0, the
  // line "12"/"5" is own, while "012"/"5" is not.
  bool own = *line.EmitentID == std::to_string(homeDir.EmitentID) &&
             (homeDir.FilialID == 0 || *line.FilialID == std::to_string(homeDir.FilialID));
  std::string sql(kReportLineInsert);
  if (!own)
    sql += kReportOtherLineEnding;
  else
    sql +=
        version > kReportOwnLineVersion ? kReportOwnLineWithQuantityEnding : kReportOwnLineEnding;
  TDbStatement statement(session, sql);
  statement.Param("REPORT_TABLE").SetText(line.ReportTable);
  BindNumber(statement, "EMITENT_ID", line.EmitentID);
  BindNumber(statement, "FILIAL_ID", line.FilialID);
  BindText(statement, "LINE_CODE", line.LineCode);
  // A date of 0.0 is stored as NULL, like an absent one.
  if (line.LineDate && *line.LineDate != 0.0)
    statement.Param("LINE_DATE").SetDateTime(*line.LineDate);
  else
    statement.Param("LINE_DATE").SetNull();
  BindText(statement, "LINE_NAME", line.LineName);
  BindNumber(statement, "AMOUNT", line.Amount);
  BindNumber(statement, "QUANTITY", line.Quantity);
  BindText(statement, "REFERENCE", line.Reference);
  statement.Execute();
  return true;
}

}  // namespace Quillomar
