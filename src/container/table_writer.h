#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "container/export_format.h"
#include "container/row_data.h"
#include "platform/file_handle.h"

namespace Quillomar {

// Writes a whole export file, in this order:
//   fill FileHeader (store fields, tables, fields); Open; WriteFileHeader;
//   WriteTableHeaders (offsets and counts still 0); per table: BeginTable(i),
//   WriteRow per row while the caller adds 1 to that table's RowCount, Flush;
//   WriteTableHeaders again (the final values over the first copy); Close.
class TTableWriter {
 public:
  static constexpr size_t kBufferSize = 0x20000;

  explicit TTableWriter(std::string path);
  virtual ~TTableWriter() = default;
  TTableWriter(const TTableWriter&) = delete;
  TTableWriter& operator=(const TTableWriter&) = delete;

  TFileHeader FileHeader;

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
  void Flush();
  void Close();

  const std::string& Path() const { return path_; }

 private:
  void CheckOpen(const char* operation) const;
  void WriteRowSlowly(const TRowDataHandler& row);

  std::string path_;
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
