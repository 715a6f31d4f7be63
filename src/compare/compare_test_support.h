/*
 * Builds export files from tables of typed values. Text, Num and Date make TTestValue items, Field
 * makes column headers, and TTestTable gathers rows through chained Add calls. WriteTestExport
 * writes the file header, the table headers and each table's rows through FillRow, then writes the
 * table headers again once the row counts are known. TTestClient prepares a client profile with
 * its meta file and work folder, plus a correction merge descriptor, for tests that need a site.
 */
#pragma once

// Test support: small export files written from tables of typed values.

#include <cstdint>
#include <string>
#include <vector>

#include "archive/export_file.h"
#include "container/oracle_number.h"
#include "container/table_writer.h"
#include "exchange/messages/meta_config.h"
#include "persist/config.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar::Testing {

// Type chooses which member FillRow writes: Number for numbers, Date for date-times, and Bytes for
// binary and for every other type.
struct TTestValue {
  uint8_t Type = kStorageText;
  std::string Bytes;  // text or binary bytes
  TOraNumber Number{};
  double Date = 0;
};

inline TTestValue Text(std::string text) {
  TTestValue value;
  value.Bytes = std::move(text);
  return value;
}
inline TTestValue Raw(std::string bytes) {
  TTestValue value = Text(std::move(bytes));
  value.Type = kStorageBinary;
  return value;
}
// Taking decimal text lets callers give values such as "91.5" or 18-digit keys exactly.
inline TTestValue Num(const std::string& decimal) {
  TTestValue value;
  value.Type = kStorageNumber;
  value.Number = EncodeNumber(decimal);
  return value;
}
inline TTestValue Num(int64_t number) {
  return Num(std::to_string(number));
}
// NUMBER bytes as given: length byte first.
inline TTestValue NumBytes(std::vector<uint8_t> bytes) {
  // The bytes go into Number unchanged, without EncodeNumber, so a test can store a form that Num
  // never writes.
  TTestValue value;
  value.Type = kStorageNumber;
  std::copy(bytes.begin(), bytes.end(), value.Number.begin());
  return value;
}
inline TTestValue Date(double days) {
  TTestValue value;
  value.Type = kStorageDateTime;
  value.Date = days;
  return value;
}

// Storage and target type are set alike. FieldSize is 22 for numbers, 8 for date-times and 200 for
// any other type.
inline TFieldHeader Field(const std::string& name, uint8_t type, bool key = false) {
  TFieldHeader field;
  SetStoredName(field.FieldName, name);
  field.StorageType = type;
  field.TargetType = type;
  field.FieldSize = type == kStorageNumber ? 22 : (type == kStorageDateTime ? 8 : 200);
  field.IsKey = key ? 1 : 0;
  return field;
}

struct TTestRow {
  std::vector<TTestValue> Values;
  uint8_t Kind = kRowInsert;
};

struct TTestTable {
  std::string Name;
  std::vector<TFieldHeader> Fields;
  std::vector<TTestRow> Rows;

  // Returns the table itself so calls can chain; each row is an insert unless a kind is given.
  TTestTable& Add(std::vector<TTestValue> values, uint8_t kind = kRowInsert) {
    Rows.push_back({std::move(values), kind});
    return *this;
  }
};

// The key field ID (a number) and a text field NAME.
inline TTestTable IdNameTable(const std::string& name) {
  return {name, {Field("ID", kStorageNumber, true), Field("NAME", kStorageText)}, {}};
}

struct TTestSite {
  // These defaults match TTestClient's EmitentID 7, FilialID 3 and meta version 4.
  uint16_t EmitentID = 7;
  uint16_t FilialID = 3;
  uint16_t MetaVersion = 4;
  std::string ClientGUID;  // braced text; empty for zero bytes
};

inline void FillRow(TRowDataHandler& row, const TTestRow& source) {
  // One handler is reused for every row of the file, so it is reset first. Values are written in
  // the order given and are not checked against the table's fields.
  row.Reset();
  row.SetKind(source.Kind);
  for (const TTestValue& value : source.Values) {
    switch (value.Type) {
      case kStorageNumber:
        row.WriteNumber(value.Number.data());
        break;
      case kStorageDateTime:
        row.WriteDateTime(value.Date);
        break;
      case kStorageBinary:
        row.WriteBytes(value.Bytes.data(), value.Bytes.size());
        break;
      default:
        // Any type other than number, date-time or binary, CHAR included, is written as text.
        row.WriteText(value.Bytes);
        break;
    }
  }
}

inline void WriteTestExport(const std::string& path, const std::vector<TTestTable>& tables,
                            const TTestSite& site = {}) {
  TTableWriter writer(path);
  writer.FileHeader.EmitentID = site.EmitentID;
  writer.FileHeader.FilialID = site.FilialID;
  writer.FileHeader.MetaVersion = site.MetaVersion;
  // An empty ClientGUID leaves the header's value untouched.
  if (!site.ClientGUID.empty()) writer.FileHeader.ClientGUID = ParseGUID(site.ClientGUID);
  for (const TTestTable& table : tables) {
    TTableHeader& header = writer.AddTable(table.Name, "");
    header.Fields = table.Fields;
    header.FieldCount = static_cast<uint16_t>(table.Fields.size());
  }
  writer.Open();
  writer.WriteFileHeader();
  writer.WriteTableHeaders();
  // A single buffer sized for the largest row is shared by all rows.
  TRowDataHandler row(65535 + kRowHeaderSize);
  for (size_t t = 0; t < tables.size(); ++t) {
    writer.BeginTable(t);
    for (const TTestRow& source : tables[t].Rows) {
      FillRow(row, source);
      writer.WriteRow(row);
      // Counted here, because the table headers written before the rows cannot hold the count yet.
      ++writer.FileHeader.Tables[t].RowCount;
    }
    writer.Flush();
  }
  // Written again so that the file's table headers carry the final row counts.
  writer.WriteTableHeaders();
  writer.Close();
}

// A client profile of issuer 7, branch 3 with its home directory and meta
// file (version 4) in a scratch folder, and the descriptor of a correction
// merge export for it.
struct TTestClient {
  static constexpr const char* kMetaGUID = "{00112233-4455-6677-8899-AABBCCDDEEFF}";
  static constexpr const char* kClientGUID = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  static constexpr const char* kExportID = "0123456789ABCDEF0123456789ABCDEF";
  static constexpr const char* kPrevExportID = "FEDCBA9876543210FEDCBA9876543210";

  TTestFolder Folder;
  TProfile Profile;
  TExportFile Descriptor;

  // Saves a version 4 meta file and creates the work folder, which DiffPath points into.
  TTestClient() {
    TMetaConfig meta;
    meta.Version = 4;
    meta.GUID = kMetaGUID;
    meta.SaveToFile(Folder / "meta.xml");
    Profile.ProfileName = "client";
    Profile.Replication.MetaFile = Folder / "meta.xml";
    THomeDirConfig& home = Profile.Replication.HomeDir;
    home.EmitentID = 7;
    home.FilialID = 3;
    home.ClientGUID = kClientGUID;
    home.Path = Folder / "home";
    ForceDirectories(home.WorkFolder());
    Descriptor.ExportID = kExportID;
    Descriptor.PrevExportID = kPrevExportID;
    Descriptor.EmitentID = 7;
    Descriptor.FilialID = 3;
    Descriptor.Type = TExportType::CORRECTION_MERGE;
  }

  std::string DiffPath() const {
    return JoinPath(Profile.Replication.HomeDir.WorkFolder(), Descriptor.DataFileName());
  }
};

}  // namespace Quillomar::Testing
