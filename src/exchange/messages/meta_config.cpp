/*
 * Gives the path of the client's meta configuration and declares the serialized properties of the
 * meta configuration and its nested sections. Every DeclareProperties calls its base's first.
 * TMetaConfig declares its scalar fields before its nested objects, in a fixed order, so saving
 * and loading keep that layout.
 */
#include "exchange/messages/meta_config.h"

#include "container/code_page.h"
#include "platform/paths.h"

namespace Quillomar {

std::string ClientMetaFilePath() {
  // Resolved against the program's folder, not the current directory.
  return JoinPath(ProgramFolder(), kClientMetaFileName);
}

void TOCParams::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Text("Version", Version);
}

void TASParams::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Text("Version", Version);
}

void TVersionControl::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Object("OC", OC);
  table.Object("AS", AS);
}

void TExportParams::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  // All four export sections share this declaration; their subclasses change only the element
  // name.
  table.List("Tables", Tables);
}

void TCaptureParams::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.List("Tables", Tables);
}

void TMetaConfig::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Integer("Version", Version);
  table.Text("GUID", GUID);
  // Declared as text; the tests show that an empty value is not written.
  table.Text("CodePage", CodePage);
  table.Object("VersionControl", VersionControl);
  table.Object("CaptureParams", CaptureParams);
  table.Object("ClientFullParams", ClientFullParams);
  table.Object("ClientDiffParams", ClientDiffParams);
  table.Object("ServerFullParams", ServerFullParams);
  table.Object("ServerDiffParams", ServerDiffParams);
}

std::string TMetaConfig::EffectiveCodePage() const {
  // An empty CodePage, whether never set or loaded as "", falls back to the code page's default
  // name.
  return CodePage.empty() ? std::string(TCodePage::kDefaultName) : CodePage;
}

}  // namespace Quillomar
