#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "container/code_page.h"
#include "container/export_format.h"
#include "container/row_data.h"
#include "platform/file_handle.h"

namespace Quillomar {

// Writes a whole export file, in this order:
//   fill FileHeader (store fields, tables, fields); Open; WriteFileHeader;
//   WriteTableHeaders (offsets and counts still 0); per table: BeginTable(i),
//   WriteRow per row while the caller adds 1 to that table's RowCount, Flush;
//   WriteTableHeaders again (the final values over the first copy); Close.
// Names and text values come in UTF-8 and are stored in the writer's code
// page (AddTable, AddField, WriteText).
class TTableWriter {
 public:
  static constexpr size_t kBufferSize = 0x20000;

  explicit TTableWriter(std::string path, TCodePage codePage = TCodePage::Windows1251());
  virtual ~TTableWriter() = default;
  TTableWriter(const TTableWriter&) = delete;
  TTableWriter& operator=(const TTableWriter&) = delete;

  TFileHeader FileHeader;

  const TCodePage& CodePage() const { return codePage_; }

  // Appends a table header with its names stored in the code page, and
  // counts it in TableCount. The reference lasts until the next AddTable.
  TTableHeader& AddTable(std::string_view name, std::string_view alias);
  // Appends a field header to a table the same way, counted in its
  // FieldCount. The reference lasts until the next AddField to that table.
  TFieldHeader& AddField(size_t tableIndex, std::string_view name, std::string_view alias);

  // Appends a UTF-8 text value of the current table's field to a row, in the
  // code page; FieldSize counts those bytes. A character the code page lacks
  // raises an error naming the table, the field and the value.
  void WriteText(TRowDataHandler& row, size_t field, std::string_view text);

  // Creates the file, or empties an existing one.
  void Open();
  void WriteFileHeader();
  void WriteTableHeaders();
  void BeginTable(size_t tableIndex);
  // Inline for the common case, once per row of millions: the file is open,
  // the record fits the buffer and a table has been begun.
  void WriteRow(const TRowDataHandler& row) {
    size_t size = row.RecordSize() + row.PayloadLength();
    if (!file_.IsOpen() || size > kBufferSize - buffered_ || currentTable_ >= written_.size()) {
      WriteRowSlowly(row);
      return;
    }
    // Header and payload lie back to back in the row's block.
    std::memcpy(buffer_.get() + buffered_, row.Record(), size);
    buffered_ += size;
    ++written_[currentTable_];
  }
  // The same for a record held elsewhere: its kind and payload, copied
  // straight into the buffer (a diff export copies rows this way).
  void WriteRecord(uint8_t kind, const uint8_t* payload, uint16_t length) {
    size_t size = kRowHeaderSize + length;
    if (!file_.IsOpen() || size > kBufferSize - buffered_ || currentTable_ >= written_.size()) {
      WriteRecordSlowly(kind, payload, length);
      return;
    }
    uint8_t* at = buffer_.get() + buffered_;
    at[0] = kind;
    std::memcpy(at + 1, &length, 2);
    std::memcpy(at + kRowHeaderSize, payload, length);
    buffered_ += size;
    ++written_[currentTable_];
  }
  void Flush();
  void Close();

  const std::string& Path() const { return path_; }

 private:
  void CheckOpen(const char* operation) const;
  std::string FieldPlace(size_t field) const;
  void WriteRowSlowly(const TRowDataHandler& row);
  void WriteRecordSlowly(uint8_t kind, const uint8_t* payload, uint16_t length);

  std::string path_;
  TCodePage codePage_;
  // Reused for every text value, so that converting allocates nothing.
  std::string encoded_;
  TFileHandle file_;
  uint64_t headerAreaPosition_ = 0;
  uint64_t headerAreaSize_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffered_ = 0;
  // Rows written per table, to catch a caller that miscounts RowCount.
  std::vector<uint64_t> written_;
  size_t currentTable_ = SIZE_MAX;
};

}  // namespace Quillomar
