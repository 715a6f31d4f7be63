// quillomar view FILE [--table N]... [--json] [--code-page NAME]: the export
// viewer without a window. Prints the file header, the tables and their
// fields, and every row of the chosen tables with its values.
//
// Everything shown comes from a received file, so the text form escapes
// every control character before it reaches the operator's terminal; the
// JSON form escapes them as JSON does.

#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_registry.h"
#include "cli/json_report.h"
#include "container/advreader.h"
#include "container/code_page.h"
#include "container/oracle_number.h"
#include "platform/exception.h"
#include "platform/guid.h"
#include "platform/utf8.h"

namespace Quillomar::Cli {
namespace {

// A copy of a field of a packed record: JSON assignment takes its argument by
// reference, and a reference to a packed field may be misaligned.
template <class T>
T Unaligned(T value) {
  return value;
}

using TJson = nlohmann::ordered_json;

// The same table index may be given more than once; View folds the indexes into a set, so each
// chosen table is listed once and in ascending order.
struct TViewOptions {
  std::string file;
  std::vector<size_t> tables;
  bool json = false;
  std::string codePage = std::string(TCodePage::kDefaultName);
};

std::string TypeText(uint8_t code) {
  // Codes 0 to 4 index the names; any other code is shown by number, so 7 gives "UNKNOWN(7)".
  static const char* const kNames[] = {"STRING", "NUMBER", "DATETIME", "RAW", "CHAR"};
  return code < 5 ? kNames[code] : "UNKNOWN(" + std::to_string(code) + ")";
}

std::string CheckText(uint8_t code) {
  // Codes 0 to 3 index the names; any other code gives "UNKNOWN(n)".
  static const char* const kNames[] = {"NONE", "EMITENT_ID", "FILIAL_ID", "CLIENT_GUID"};
  return code < 4 ? kNames[code] : "UNKNOWN(" + std::to_string(code) + ")";
}

std::string KindText(uint8_t kind) {
  // RowKindName returns null for a kind it does not know, which is then shown by number.
  const char* name = RowKindName(kind);
  return name ? name : "UNKNOWN(" + std::to_string(kind) + ")";
}

TJson HeaderJson(const TFileHeader& header) {
  TJson json;
  // Each numeric header field is passed through Unaligned, so the JSON object never binds a
  // reference to a packed member.
  json["Version"] = Unaligned(header.Version);
  json["MetaVersion"] = Unaligned(header.MetaVersion);
  json["MetaGUID"] = GUIDToText(header.MetaGUID);
  json["ExportID"] = ExportIDFromBytes(header.ExportID);
  json["PrevExportID"] = ExportIDFromBytes(header.PrevExportID);
  json["CreatedUTC"] = SystemTimeText(header.CreatedUTC);
  json["EmitentID"] = Unaligned(header.EmitentID);
  json["FilialID"] = Unaligned(header.FilialID);
  json["TableCount"] = Unaligned(header.TableCount);
  json["ClientGUID"] = GUIDToText(header.ClientGUID);
  return json;
}

TJson FieldJson(const TExportReader& reader, size_t table, size_t index) {
  const TFieldHeader& field = reader.FileHeader().Tables[table].Fields[index];
  const TExportReader::TNames& names = reader.FieldNames(table, index);
  TJson json;
  json["Index"] = index;
  json["FieldName"] = names.Name;
  json["FieldAlias"] = names.Alias;
  json["StorageType"] = TypeText(field.StorageType);
  json["TargetType"] = TypeText(field.TargetType);
  json["FieldSize"] = Unaligned(field.FieldSize);
  // Only a stored 1 counts as a key; any other value, nonzero ones included, prints false.
  json["IsKey"] = field.IsKey == 1;
  json["CheckType"] = CheckText(field.CheckType);
  return json;
}

TJson TableJson(const TExportReader& reader, size_t index) {
  const TTableHeader& table = reader.FileHeader().Tables[index];
  const TExportReader::TNames& names = reader.TableNames(index);
  TJson json;
  json["Index"] = index;
  json["TableName"] = names.Name;
  json["TableAlias"] = names.Alias;
  json["DataOffset"] = Unaligned(table.DataOffset);
  json["FieldCount"] = Unaligned(table.FieldCount);
  json["RowCount"] = Unaligned(table.RowCount);
  json["Fields"] = TJson::array();
  // The loop follows the parsed Fields, while FieldCount is printed as the header stores it.
  for (size_t f = 0; f < table.Fields.size(); ++f)
    json["Fields"].push_back(FieldJson(reader, index, f));
  return json;
}

// Every row of a chosen table is streamed into the report where its "Rows"
// array stands; the rest of the report is one JSON value.
TJson ReportJson(const TExportReader& reader, const std::set<size_t>& chosen) {
  TJson report;
  report["File"] = reader.Path();
  report["CodePage"] = reader.CodePage().Name();
  report["Header"] = HeaderJson(reader.FileHeader());
  report["Tables"] = TJson::array();
  for (size_t t = 0; t < reader.FileHeader().Tables.size(); ++t) {
    TJson table = TableJson(reader, t);
    // Each chosen table gets an empty "Rows" array as a marker. PrintJson prints the rest of the
    // report around these markers and streams the rows into them.
    if (chosen.count(t)) table["Rows"] = TJson::array();
    report["Tables"].push_back(std::move(table));
  }
  return report;
}

// Numbers exactly, as the scripts that read this form need them; texts and
// the other types as the readers show them.
TJson RowJson(TTableReader& table, uint64_t row) {
  // SetRow must come before the field reads, because every Field call reads the current row of the
  // table reader.
  table.SetRow(row);
  TJson values = TJson::array();
  for (size_t f = 0; f < table.FieldCount(); ++f) {
    if (table.FieldType(f) == kStorageNumber) {
      TOraNumber number = table.FieldNumber(f);
      // A null number prints as "NULL"; any other number prints as the exact decimal text from
      // NumberToText, not as a JSON number.
      values.push_back(IsNullNumber(number.data()) ? "NULL" : NumberToText(number.data()));
    } else {
      values.push_back(table.FieldAsText(f));
    }
  }
  TJson json;
  json["Index"] = row;
  json["Offset"] = table.RowOffset();
  json["RowKind"] = KindText(table.Row()->Kind());
  json["PayloadLength"] = table.Row()->PayloadLength();
  json["Values"] = std::move(values);
  return json;
}

// `text` with every line after the first indented by `indent` spaces.
std::string Indented(const std::string& text, size_t indent) {
  // Copies the text and adds the spaces after each newline. For example, "a\nb" with indent 2
  // becomes "a\n  b"; the caller indents the first line.
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(indent, ' ');
  }
  return out;
}

void PrintJson(TExportReader& reader, const std::set<size_t>& chosen) {
  // The report is rendered once, with empty Rows arrays. With no chosen table it is printed as is.
  std::string report = ReportText(ReportJson(reader, chosen));
  if (chosen.empty()) {
    std::cout << report << "\n";
    return;
  }
  // A key followed by its empty array cannot occur inside a string, where
  // every quote is escaped.
  static constexpr std::string_view kRowsKey = "\"Rows\": [";
  size_t printed = 0;
  // The set runs in ascending order, the same order the tables have in the report, so each search
  // from `printed` finds the next chosen table's marker.
  for (size_t t : chosen) {
    size_t at = report.find(kRowsKey, printed);
    // The key's indent is measured from the start of its line, and rows go two spaces deeper.
    size_t lineStart = report.rfind('\n', at) + 1;
    size_t keyIndent = at - lineStart;
    // `at` now points just past '[', so the report is printed up to and including the bracket, and
    // the rows go in before the "]" that follows.
    at += kRowsKey.size();
    std::cout << std::string_view(report).substr(printed, at - printed);
    TTableReader rows(reader, t);
    std::string rowIndent(keyIndent + 2, ' ');
    // Each row is rendered and printed on its own, so a table's rows are never all held in memory
    // at once.
    for (uint64_t r = 0; r < rows.RowCount(); ++r)
      std::cout << (r ? ",\n" : "\n") << rowIndent
                << Indented(ReportText(RowJson(rows, r)), keyIndent + 2);
    // With rows, the closing bracket moves to its own line at the key's indent; with none, the
    // array stays "[]".
    if (rows.RowCount() > 0) std::cout << "\n" << std::string(keyIndent, ' ');
    printed = at;
  }
  // Prints whatever follows the last marker, closing the document.
  std::cout << std::string_view(report).substr(printed) << "\n";
}

void PrintText(TExportReader& reader, const std::set<size_t>& chosen) {
  const TFileHeader& header = reader.FileHeader();
  // VisibleText is applied to each text taken from the file, so its control characters are escaped
  // before they reach the terminal.
  std::cout << "File          " << VisibleText(reader.Path()) << "\n";
  std::cout << "CodePage      " << VisibleText(reader.CodePage().Name()) << "\n";
  TJson fields = HeaderJson(header);
  // Reuses HeaderJson, so the text and JSON forms list the same header names. Names are padded to
  // column 14, and a name of 14 or more characters gets a single space.
  for (const auto& [name, value] : fields.items())
    std::cout << name << std::string(name.size() < 14 ? 14 - name.size() : 1, ' ')
              << (value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
  for (size_t t = 0; t < header.Tables.size(); ++t) {
    const TTableHeader& table = header.Tables[t];
    const TExportReader::TNames& names = reader.TableNames(t);
    std::cout << "\nTable " << t << ": " << VisibleText(names.Name)
              << (names.Alias.empty() ? "" : " (" + VisibleText(names.Alias) + ")")
              << "\n  DataOffset " << table.DataOffset << "  FieldCount " << table.FieldCount
              << "  RowCount " << table.RowCount << "\n";
    for (size_t f = 0; f < table.Fields.size(); ++f) {
      const TFieldHeader& field = table.Fields[f];
      const TExportReader::TNames& fieldNames = reader.FieldNames(t, f);
      std::cout << "  Field " << f << ": " << VisibleText(fieldNames.Name)
                << (fieldNames.Alias.empty() ? "" : " (" + VisibleText(fieldNames.Alias) + ")")
                << "  " << TypeText(field.StorageType) << "  target " << TypeText(field.TargetType)
                << "  size " << field.FieldSize << (field.IsKey == 1 ? "  key" : "") << "  check "
                << CheckText(field.CheckType) << "\n";
    }
  }
  for (size_t t : chosen) {
    const TTableHeader& tableHeader = header.Tables[t];
    TTableReader table(reader, t);
    // Each chosen table gets a tab-separated block: a heading line, then one line per row with its
    // offset, payload length, kind and field texts.
    std::cout << "\nRows of table " << t << ": " << VisibleText(table.TableName())
              << "\nRow\tOffset\tLength\tKind";
    for (size_t f = 0; f < tableHeader.Fields.size(); ++f)
      std::cout << "\t" << VisibleText(table.FieldName(f))
                << (tableHeader.Fields[f].IsKey == 1 ? " [key]" : "");
    std::cout << "\n";
    for (uint64_t r = 0; r < table.RowCount(); ++r) {
      table.SetRow(r);
      std::cout << r << "\t" << table.RowOffset() << "\t" << table.Row()->PayloadLength() << "\t"
                << KindText(table.Row()->Kind());
      for (size_t f = 0; f < table.FieldCount(); ++f)
        std::cout << "\t" << VisibleText(table.FieldAsText(f));
      std::cout << "\n";
    }
  }
}

void View(const TViewOptions& options) {
  TCodePage codePage(options.codePage);
  try {
    TExportReader reader(codePage);
    reader.Open(options.file);
    std::set<size_t> chosen(options.tables.begin(), options.tables.end());
    size_t count = reader.FileHeader().Tables.size();
    // Every chosen index is checked before anything is printed, so a bad index prints no partial
    // output. For example, 3 tables and --table 5 give "Table 5 does not exist: "f" has 3 tables
    // (0 to 2)". A file with no tables leaves out the range.
    for (size_t t : chosen)
      if (t >= count)
        throw Exception("Table " + std::to_string(t) + " does not exist: \"" + options.file +
                        "\" has " + std::to_string(count) + " tables" +
                        (count ? " (0 to " + std::to_string(count - 1) + ")" : std::string()));
    if (options.json)
      PrintJson(reader, chosen);
    else
      PrintText(reader, chosen);
  } catch (const EOSError&) {
    // Its handler comes before the Exception one, so this error passes on as it is, without the
    // file-name prefix.
    throw;
  } catch (const Exception& error) {
    // Writes out what was printed so far before the error propagates.
    std::cout.flush();
    // The reader's fixed texts do not all name the file; the operator needs it.
    std::string message = error.what();
    // The file name is added only when the message does not already contain it.
    if (message.find(options.file) == std::string::npos)
      throw Exception("\"" + options.file + "\": " + message);
    throw;
  }
}

void Install(CLI::App& app) {
  auto options = std::make_shared<TViewOptions>();
  CLI::App* view =
      app.add_subcommand("view", "Show an export file: header, tables, fields and rows");
  view->add_option("FILE", options->file, "The export file")->required();
  view->add_option("--table", options->tables,
                   "Also list every row of this table (index from 0; repeatable)");
  view->add_flag("--json", options->json, "Print one JSON document instead of text");
  view->add_option("--code-page", options->codePage,
                   "Code page of the file's texts (an iconv name of a single-byte code page)")
      ->capture_default_str();
  view->callback([options] { View(*options); });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
