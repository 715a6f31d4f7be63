// quillomar view FILE [--table N]... [--json]: the export viewer without a
// window. Prints the file header, the tables and their fields, and every row
// of the chosen tables with its values as the readers render them.

#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_registry.h"
#include "container/advreader.h"
#include "platform/exception.h"
#include "platform/guid.h"

namespace Quillomar::Cli {
namespace {

// A copy of a field of a packed record: JSON assignment takes its argument by
// reference, and a reference to a packed field may be misaligned.
template <class T>
T Unaligned(T value) {
  return value;
}

using TJson = nlohmann::ordered_json;

struct TViewOptions {
  std::string file;
  std::vector<size_t> tables;
  bool json = false;
};

// Windows-1251 bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F in order.
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    size_t follow;
    if (byte < 0x80)
      follow = 0;
    else if (byte >= 0xC2 && byte <= 0xDF)
      follow = 1;
    else if (byte >= 0xE0 && byte <= 0xEF)
      follow = 2;
    else if (byte >= 0xF0 && byte <= 0xF4)
      follow = 3;
    else
      return false;
    if (follow > text.size() - i - 1) return false;
    for (size_t k = 1; k <= follow; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += follow + 1;
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Texts in files are 8-bit in the writing site's code page (Windows-1251 at
// the sites); text that is already UTF-8 is shown as it is.
std::string DisplayText(std::string_view text) {
  if (IsUtf8(text)) return std::string(text);
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      out += c;
    else if (byte < 0xC0)
      AppendUtf8(out, kCp1251High[byte - 0x80]);
    else
      AppendUtf8(out, 0x0410 + (byte - 0xC0));
  }
  return out;
}

std::string TypeText(uint8_t code) {
  static const char* const kNames[] = {"STRING", "NUMBER", "DATETIME", "RAW", "CHAR"};
  return code < 5 ? kNames[code] : "UNKNOWN(" + std::to_string(code) + ")";
}

std::string CheckText(uint8_t code) {
  static const char* const kNames[] = {"NONE", "EMITENT_ID", "FILIAL_ID", "CLIENT_GUID"};
  return code < 4 ? kNames[code] : "UNKNOWN(" + std::to_string(code) + ")";
}

// How the importer applies a row of each kind.
std::string KindText(uint8_t kind) {
  static const char* const kNames[] = {"INSERT", "UPDATE", "DELETE", "SKIP"};
  return kind < 4 ? kNames[kind] : "UNKNOWN(" + std::to_string(kind) + ")";
}

// Tabs and line breaks in values would break the columns of the text form.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

std::string Dump(const TJson& json, int indent, int level) {
  std::string text = json.dump(indent, ' ', false, TJson::error_handler_t::replace);
  std::string pad(static_cast<size_t>(indent * level), ' ');
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

TJson HeaderJson(const TFileHeader& header) {
  TJson json;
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

TJson FieldJson(size_t index, const TFieldHeader& field) {
  TJson json;
  json["Index"] = index;
  json["FieldName"] = DisplayText(StoredName(field.FieldName));
  json["FieldAlias"] = DisplayText(StoredName(field.FieldAlias));
  json["StorageType"] = TypeText(field.StorageType);
  json["TargetType"] = TypeText(field.TargetType);
  json["FieldSize"] = Unaligned(field.FieldSize);
  json["IsKey"] = field.IsKey == 1;
  json["CheckType"] = CheckText(field.CheckType);
  return json;
}

TJson TableJson(size_t index, const TTableHeader& table) {
  TJson json;
  json["Index"] = index;
  json["TableName"] = DisplayText(StoredName(table.TableName));
  json["TableAlias"] = DisplayText(StoredName(table.TableAlias));
  json["DataOffset"] = Unaligned(table.DataOffset);
  json["FieldCount"] = Unaligned(table.FieldCount);
  json["RowCount"] = Unaligned(table.RowCount);
  json["Fields"] = TJson::array();
  for (size_t f = 0; f < table.Fields.size(); ++f)
    json["Fields"].push_back(FieldJson(f, table.Fields[f]));
  return json;
}

struct TRowTexts {
  uint64_t Offset;
  uint16_t Length;
  uint8_t Kind;
  std::vector<std::string> Values;
};

TRowTexts ReadRow(TTableReader& table, uint64_t row) {
  table.SetRow(row);
  TRowTexts texts{table.RowOffset(), table.Row()->PayloadLength(), table.Row()->Kind(), {}};
  for (size_t f = 0; f < table.FieldCount(); ++f)
    texts.Values.push_back(DisplayText(table.FieldAsText(f)));
  return texts;
}

void PrintJson(TExportReader& reader, const std::set<size_t>& chosen) {
  const TFileHeader& header = reader.FileHeader();
  std::cout << "{\n  \"File\": " << TJson(DisplayText(reader.Path())).dump()
            << ",\n  \"Header\": " << Dump(HeaderJson(header), 2, 1) << ",\n  \"Tables\": [";
  for (size_t t = 0; t < header.Tables.size(); ++t) {
    std::string table = Dump(TableJson(t, header.Tables[t]), 2, 2);
    std::cout << (t ? "," : "") << "\n    ";
    if (!chosen.count(t)) {
      std::cout << table;
      continue;
    }
    table.resize(table.rfind('}'));
    while (!table.empty() && (table.back() == ' ' || table.back() == '\n')) table.pop_back();
    std::cout << table << ",\n      \"Rows\": [";
    TTableReader rows(reader, t);
    for (uint64_t r = 0; r < rows.RowCount(); ++r) {
      TRowTexts row = ReadRow(rows, r);
      TJson json;
      json["Row"] = r;
      json["Offset"] = row.Offset;
      json["Length"] = row.Length;
      json["Kind"] = KindText(row.Kind);
      json["KindCode"] = row.Kind;
      json["Values"] = row.Values;
      std::cout << (r ? "," : "") << "\n        " << Dump(json, -1, 0);
    }
    std::cout << (rows.RowCount() ? "\n      ]" : "]") << "\n    }";
  }
  std::cout << (header.Tables.empty() ? "]" : "\n  ]") << "\n}\n";
}

void PrintText(TExportReader& reader, const std::set<size_t>& chosen) {
  const TFileHeader& header = reader.FileHeader();
  std::cout << "File          " << DisplayText(reader.Path()) << "\n";
  TJson fields = HeaderJson(header);
  for (const auto& [name, value] : fields.items())
    std::cout << name << std::string(name.size() < 14 ? 14 - name.size() : 1, ' ')
              << (value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
  for (size_t t = 0; t < header.Tables.size(); ++t) {
    const TTableHeader& table = header.Tables[t];
    std::string alias = DisplayText(StoredName(table.TableAlias));
    std::cout << "\nTable " << t << ": " << DisplayText(StoredName(table.TableName))
              << (alias.empty() ? "" : " (" + alias + ")") << "\n  DataOffset " << table.DataOffset
              << "  FieldCount " << table.FieldCount << "  RowCount " << table.RowCount << "\n";
    for (size_t f = 0; f < table.Fields.size(); ++f) {
      const TFieldHeader& field = table.Fields[f];
      std::string fieldAlias = DisplayText(StoredName(field.FieldAlias));
      std::cout << "  Field " << f << ": " << DisplayText(StoredName(field.FieldName))
                << (fieldAlias.empty() ? "" : " (" + fieldAlias + ")") << "  "
                << TypeText(field.StorageType) << "  target " << TypeText(field.TargetType)
                << "  size " << field.FieldSize << (field.IsKey == 1 ? "  key" : "") << "  check "
                << CheckText(field.CheckType) << "\n";
    }
  }
  for (size_t t : chosen) {
    const TTableHeader& tableHeader = header.Tables[t];
    TTableReader table(reader, t);
    std::cout << "\nRows of table " << t << ": " << DisplayText(table.TableName())
              << "\nRow\tOffset\tLength\tKind";
    for (size_t f = 0; f < tableHeader.Fields.size(); ++f)
      std::cout << "\t" << DisplayText(table.FieldName(f))
                << (tableHeader.Fields[f].IsKey == 1 ? " [key]" : "");
    std::cout << "\n";
    for (uint64_t r = 0; r < table.RowCount(); ++r) {
      TRowTexts row = ReadRow(table, r);
      std::cout << r << "\t" << row.Offset << "\t" << row.Length << "\t" << KindText(row.Kind);
      for (const std::string& value : row.Values) std::cout << "\t" << OneLine(value);
      std::cout << "\n";
    }
  }
}

void View(const TViewOptions& options) {
  try {
    TExportReader reader;
    reader.Open(options.file);
    std::set<size_t> chosen(options.tables.begin(), options.tables.end());
    size_t count = reader.FileHeader().Tables.size();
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
    throw;
  } catch (const Exception& error) {
    std::cout.flush();
    // The reader's fixed texts do not all name the file; the operator needs it.
    std::string message = error.what();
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
  view->callback([options] { View(*options); });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
