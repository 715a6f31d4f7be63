/*
 * Implements the export descriptor. DeclareProperties names the eleven fields in their serialized
 * order, and Assign copies them from any descriptor. The five file-name methods all go through
 * FileName, which checks the identity with IsWellFormedExportID before joining emitent, filial,
 * identity and suffix. Printable shapes a refused identity for the error message.
 */
#include "archive/export_file.h"

#include <cstdio>

namespace Quillomar {
namespace {

// The text as it may appear in a message: printable ASCII kept, anything
// else as \xNN, and cut short, since it may be hostile.
std::string Printable(std::string_view text) {
  // At most 64 bytes are shown, each as one character or a four-character escape. The shown part
  // therefore stays at 256 characters or fewer, followed by "..." when the text is longer.
  constexpr size_t kShown = 64;
  std::string result;
  for (size_t i = 0; i < text.size() && i < kShown; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so every backslash in the result starts an escape.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      result += static_cast<char>(c);
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      result += escaped;
    }
  }
  if (text.size() > kShown) result += "...";
  return result;
}

}  // namespace

bool IsWellFormedExportID(std::string_view text) {
  // The length is checked first, and an empty text fails here. After that, each character must be
  // a digit or a letter from a to f in either case.
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void TExportFile::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Text("ExportID", ExportID);
  table.Integer("ChangeID", ChangeID);
  table.Integer("EmitentID", EmitentID);
  table.Integer("FilialID", FilialID);
  table.Float("ExportDate", ExportDate);
  table.Enumeration("Type", Type);
  table.Enumeration("Status", Status);
  table.Text("PrevExportID", PrevExportID);
  table.Float("FilterDateFrom", FilterDateFrom);
  table.Float("FilterDateTo", FilterDateTo);
  table.Integer("GMTBias", GMTBias);
}

void TExportFile::Assign(const TSerializable& source) {
  if (&source == this) return;
  // The dynamic_cast succeeds for TExportFile and for any class derived from it. Only another
  // class reaches the base Assign.
  const auto* other = dynamic_cast<const TExportFile*>(&source);
  if (other == nullptr) {
    TSerializable::Assign(source);  // refuses another class
    return;
  }
  ExportID = other->ExportID;
  ChangeID = other->ChangeID;
  EmitentID = other->EmitentID;
  FilialID = other->FilialID;
  ExportDate = other->ExportDate;
  Type = other->Type;
  Status = other->Status;
  PrevExportID = other->PrevExportID;
  FilterDateFrom = other->FilterDateFrom;
  FilterDateTo = other->FilterDateTo;
  GMTBias = other->GMTBias;
}

std::string TExportFile::FileName(std::string_view suffix) const {
  // The empty case is tested first so that it raises the plain Exception with
  // kEmptyExportIDMessage instead of the EConvertError below.
  if (ExportID.empty()) throw Exception(kEmptyExportIDMessage);
  if (!IsWellFormedExportID(ExportID))
    throw EConvertError("The export identity \"" + Printable(ExportID) +
                        "\" is not 32 hexadecimal digits; no file name is formed from it");
  // For example, EmitentID 12, FilialID 3 and a valid identity give "12_3_<identity>.exp" for the
  // data file. The identity's letter case is kept as given.
  return std::to_string(EmitentID) + "_" + std::to_string(FilialID) + "_" + ExportID +
         std::string(suffix);
}

std::string TExportFile::DataFileName() const {
  return FileName(kDataFileSuffix);
}
std::string TExportFile::MetaFileName() const {
  return FileName(kMetaFileSuffix);
}
std::string TExportFile::RequestFileName() const {
  return FileName(kRequestFileSuffix);
}
std::string TExportFile::ResponseFileName() const {
  return FileName(kResponseFileSuffix);
}
std::string TExportFile::SignatureFileName() const {
  return FileName(kSignatureFileSuffix);
}

}  // namespace Quillomar
