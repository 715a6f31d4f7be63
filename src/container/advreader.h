#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/export_reader.h"
#include "container/row_data.h"

namespace Quillomar {

// One table of an open export: its row list, the current row and the
// positions of its fields in that row. The export reader must outlive it.
class TTableReader {
 public:
  struct TMyFieldHeader : Quillomar::TFieldHeader {
    // Where the field's value starts in the current row's payload.
    uint32_t Position = 0;
  };

  // Longest binary value FieldAsText shows whole; longer ones are cut.
  static constexpr size_t kDisplayBytes = 256;

  TTableReader(TExportReader& reader, size_t tableIndex);
  virtual ~TTableReader() = default;
  TTableReader(const TTableReader&) = delete;
  TTableReader& operator=(const TTableReader&) = delete;

  size_t TableIndex() const { return tableIndex_; }
  const TTableHeader& Header() const;
  // The alias when there is one, else the name.
  std::string TableName() const;
  uint64_t RowCount() const { return rows_.Count(); }
  size_t FieldCount() const { return fields_.size(); }
  // The field headers, with the positions of the current row's values.
  const std::vector<TMyFieldHeader>& Fields() const;
  // Indexes of the key fields, in field order.
  const std::vector<uint32_t>& KeyFields() const { return keyFields_; }
  TExportReader::TRowList& RowList() { return rows_; }

  std::string FieldName(size_t field) const;
  std::string FieldDisplayName(size_t field) const;
  uint8_t FieldType(size_t field) const;

  void SetRow(uint64_t row);
  // -1 before the first SetRow of an empty table.
  int64_t CurrentRow() const { return current_; }
  // The current row; nullptr when there is none.
  TRowDataHandler* Row() { return row_.get(); }
  // The file offset of the current row's record.
  uint64_t RowOffset() const { return rowOffset_; }

  const uint8_t* RowData(uint64_t row);
  uint16_t RowLength(uint64_t row);

  // The field's value in the current row, and its size without the length
  // prefix of texts and binaries (a number counts its length byte).
  const uint8_t* FieldData(size_t field);
  size_t FieldDataSize(size_t field);

  // Display text: "NULL" for NULL and empty values, numbers in general format
  // with '.', dates as YYYY-MM-DD[ HH:MM:SS], binaries in hex (longer than 256
  // bytes: the first 256 and "…"), texts decoded from the file's code page.
  std::string FieldAsText(size_t field);

  // The value of a number field in the current row, as stored (first byte
  // 255 for NULL), for exact decoding.
  TOraNumber FieldNumber(size_t field);

 private:
  void CheckField(size_t field) const;
  std::string ValuePlace(size_t field) const;
  TRowDataHandler& CurrentRowHandler();
  void IndexFields(const uint8_t* payload, size_t length);

  TExportReader* reader_;
  size_t tableIndex_;
  // Copied into fields_ only when asked for: indexing writes the compact
  // arrays, which is most of the work of moving to a row.
  mutable std::vector<TMyFieldHeader> fields_;
  std::vector<uint8_t> types_;
  std::vector<uint32_t> positions_;
  TExportReader::TRowList rows_;
  int64_t current_ = -1;
  uint64_t rowOffset_ = 0;
  std::unique_ptr<TRowDataHandler> row_;
  std::vector<uint32_t> keyFields_;
};

// An export opened as a whole: the reader and one table reader per table.
class TAdvancedReader {
 public:
  // Texts in the file are read in `codePage`.
  explicit TAdvancedReader(const std::string& path, TCodePage codePage = TCodePage::Windows1251());
  virtual ~TAdvancedReader();
  TAdvancedReader(const TAdvancedReader&) = delete;
  TAdvancedReader& operator=(const TAdvancedReader&) = delete;

  TExportReader& Reader() { return reader_; }
  size_t TableCount() const { return tables_.size(); }
  TTableReader& Table(size_t index);

 private:
  TExportReader reader_;
  std::vector<std::unique_ptr<TTableReader>> tables_;
};

}  // namespace Quillomar
