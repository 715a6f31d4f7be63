/*
 * Writes export files from tables given value by value, and reads a database's rows back as text.
 * WriteTestExport first declares every table and field in a TTableWriter and writes the headers.
 * It then writes each table's rows, counting them in the file header, and writes the table headers
 * again so that they carry those counts. QueryRows joins each result row into one '|'-separated
 * string, choosing each column's text form from its declared or reported type. CanonicalDecimal
 * lets decimals of equal value compare equal.
 */
#pragma once

// Test helpers: export files written value by value, and what a database
// holds read back as comparable text.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "container/oracle_number.h"
#include "container/table_writer.h"
#include "db/sql/conversions.h"
#include "db/sql/statement.h"
#include "platform/guid.h"
#include "platform/hex.h"

// GCC 12 warns, wrongly, that copies of the test values' variant below may
// read an uninitialized date.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace Quillomar::Testing {

// A null of any storage: written as a one-byte zero number, a 0.0 date, or empty bytes or text.
struct TNull {};
// Decimal text for a number field, encoded with EncodeNumber when the row is written.
struct TNumberText {
  std::string Text;
};
struct TDate {
  double Value = 0;
};
// Raw bytes for a binary field, held in a std::string.
struct TBytes {
  std::string Bytes;
};
using TTestValue = std::variant<TNull, std::string, TNumberText, TDate, TBytes>;

// Storage defaults to text. CheckType 0 leaves the field unchecked; the binder checks 1 (issuer),
// 2 (branch) and 3 (client GUID).
struct TTestField {
  std::string Name;
  uint8_t Storage = kStorageText;
  bool IsKey = false;
  uint8_t CheckType = 0;
};

// Values are in field order, and each alternative must match its field's storage, or std::get
// throws while the export is written.
struct TTestRow {
  uint8_t Kind = kRowInsert;
  std::vector<TTestValue> Values;
};

struct TTestTable {
  std::string Name;
  std::vector<TTestField> Fields;
  std::vector<TTestRow> Rows;
};

// Shorthand for writing a number value, as in Num("84312.40").
inline TNumberText Num(std::string text) {
  return {std::move(text)};
}

// Writes an export of the tables for the client GUID (braced text).
inline void WriteTestExport(const std::string& path, const std::string& clientGUID,
                            const std::vector<TTestTable>& tables, uint16_t emitentID = 12,
                            uint16_t filialID = 3) {
  TTableWriter writer(path);
  writer.FileHeader.EmitentID = emitentID;
  writer.FileHeader.FilialID = filialID;
  writer.FileHeader.ClientGUID = ParseGUID(clientGUID);
  for (size_t t = 0; t < tables.size(); ++t) {
    writer.AddTable(tables[t].Name, "");
    for (const TTestField& field : tables[t].Fields) {
      TFieldHeader& header = writer.AddField(t, field.Name, "");
      header.StorageType = field.Storage;
      header.IsKey = field.IsKey ? 1 : 0;
      header.CheckType = field.CheckType;
      // Number fields are declared 22 wide. Every other storage is declared 4096, which matches
      // the binder's binary limit.
      header.FieldSize = field.Storage == kStorageNumber ? 22 : 4096;
    }
  }
  // The headers are written before the rows. The second WriteTableHeaders at the end rewrites them
  // with the row counts.
  writer.Open();
  writer.WriteFileHeader();
  writer.WriteTableHeaders();
  for (size_t t = 0; t < tables.size(); ++t) {
    writer.BeginTable(t);
    // One 70000-byte row buffer serves the whole table. Reset clears it before each row.
    TRowDataHandler row(70000);
    for (const TTestRow& values : tables[t].Rows) {
      row.Reset();
      row.SetKind(values.Kind);
      // Values are indexed against Fields by position, so a row may hold no more values than its
      // table has fields.
      for (size_t f = 0; f < values.Values.size(); ++f) {
        const TTestValue& value = values.Values[f];
        uint8_t storage = tables[t].Fields[f].Storage;
        if (storage == kStorageNumber) {
          // A null number is written as a single zero byte.
          if (std::holds_alternative<TNull>(value)) {
            uint8_t null[1] = {0};
            row.WriteNumber(null);
          } else {
            row.WriteNumber(EncodeNumber(std::get<TNumberText>(value).Text));
          }
        } else if (storage == kStorageDateTime) {
          row.WriteDateTime(std::holds_alternative<TNull>(value) ? 0.0
                                                                 : std::get<TDate>(value).Value);
        } else if (storage == kStorageBinary) {
          std::string bytes =
              std::holds_alternative<TNull>(value) ? std::string() : std::get<TBytes>(value).Bytes;
          row.WriteBytes(bytes.data(), bytes.size());
        } else {
          // Text and char fields go through the writer, which receives the field index. A null is
          // written as empty text.
          writer.WriteText(
              row, f, std::holds_alternative<TNull>(value) ? "" : std::get<std::string>(value));
        }
      }
      writer.WriteRow(row);
      // Counted here because the writer's table headers are what the final WriteTableHeaders
      // writes.
      ++writer.FileHeader.Tables[t].RowCount;
    }
    // Flushed after each table, before the next table begins.
    writer.Flush();
  }
  writer.WriteTableHeaders();
  writer.Close();
}

// A decimal text without trailing fraction zeros: "84312.40" and "84312.4"
// are the same value.
inline std::string CanonicalDecimal(std::string text) {
  // Zeros are trimmed only after a decimal point, so "8400" keeps its zeros. "84312.40" becomes
  // "84312.4", and "12.000" becomes "12".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// The rows of a query, each value as text: numbers exactly (a double as its
// shortest round-trip decimal), binary values in hex, dates to the second.
inline std::vector<std::string> QueryRows(TDbSession& session, const std::string& sql) {
  TDbQuery query(session, sql);
  std::vector<std::string> rows;
  std::string scratch;
  // OpenFirst reports whether there is a first row, so an empty result gives an empty vector.
  for (bool more = query.OpenFirst(); more; more = query.Next()) {
    std::string row;
    for (size_t c = 0; c < query.Columns().size(); ++c) {
      if (c > 0) row += "|";
      if (query.IsNull(c)) {
        row += "NULL";
        continue;
      }
      const TDbColumn& column = query.Columns()[c];
      std::string type = column.DeclaredType;
      // Upper-casing the declared type lets the substring tests below ignore its letter case.
      for (char& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // Numbers are recognised first, either by a NUMERIC declaration or by the reported column
      // type, so the blob and date tests never see such a column.
      if (type.find("NUMERIC") != std::string::npos || column.Type == TDbType::DECIMAL ||
          column.Type == TDbType::INTEGER || column.Type == TDbType::FLOAT) {
        int64_t integer = 0;
        double real = 0;
        std::string_view decimal;
        // ExactNumber reports which of its three outputs holds the value: the integer, the double,
        // or the decimal view backed by scratch.
        switch (query.ExactNumber(c, integer, real, decimal, scratch)) {
          case TDbNumberForm::INTEGER:
            row += std::to_string(integer);
            break;
          case TDbNumberForm::FLOAT:
            row += CanonicalDecimal(FloatToDecimalText(real));
            break;
          default:
            row += CanonicalDecimal(std::string(decimal));
        }
      } else if (type.find("BLOB") != std::string::npos ||
                 type.find("BYTEA") != std::string::npos) {
        row += BytesToHex(query.AsBytes(c));
      } else if (type.find("DATE") != std::string::npos || type.find("TIME") != std::string::npos) {
        // Only the first 19 characters are kept, so two values that differ only beyond them read
        // the same.
        row += FormatDateTimeText(query.AsDateTime(c)).substr(0, 19);
      } else {
        row += query.AsText(c);
      }
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace Quillomar::Testing
