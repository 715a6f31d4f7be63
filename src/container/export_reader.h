#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "container/code_page.h"
#include "container/export_format.h"
#include "container/read_window.h"
#include "platform/file_handle.h"

namespace Quillomar {

class TRowListWriter;

// An open export file: its checked headers, and positioned reads through one
// 128 KiB window. Tables are never loaded; rows are found through row lists.
class TExportReader {
 public:
  static constexpr size_t kWindowSize = TReadWindow::kSize;

  // The rows of one table as 11-byte entries (kind, payload length, file
  // offset of the record) in an unlinked temporary file "IEM_*" of $TMPDIR,
  // so a row index becomes a file offset in constant time at 11 bytes of disk
  // and no memory per row.
  class TRowList {
   public:
    static constexpr size_t kEntrySize = 11;
    static constexpr size_t kEntriesPerAppend = 11915;  // 131065 bytes

    struct TEntry {
      uint8_t Kind = 0;
      uint16_t PayloadLength = 0;
      uint64_t Offset = 0;
    };

    TRowList();
    virtual ~TRowList() = default;
    TRowList(const TRowList&) = delete;
    TRowList& operator=(const TRowList&) = delete;

    // Drops every entry and starts over with a new, empty temporary file.
    void Reset();
    // Appends whole entries: `count` bytes, a multiple of 11.
    void Append(const void* bytes, size_t count);
    uint64_t Count() const { return count_; }
    TEntry GetEntry(uint64_t index) {
      // Entries in the window are decoded here, without a call per row.
      const uint8_t* bytes =
          index < count_ ? window_.Held(kEntrySize, index * kEntrySize) : nullptr;
      if (!bytes) bytes = EntryBytes(index);
      TEntry entry;
      entry.Kind = bytes[0];
      std::memcpy(&entry.PayloadLength, bytes + 1, 2);
      std::memcpy(&entry.Offset, bytes + 3, 8);
      return entry;
    }
    void GetData(size_t size, void* destination, uint64_t offset);

    // Appends since the last Reset.
    uint64_t Appends() const { return appends_; }

   private:
    friend class TExportReader;

    const uint8_t* EntryBytes(uint64_t index);

    TFileHandle file_;
    uint64_t byteCount_ = 0;
    uint64_t count_ = 0;
    uint64_t appends_ = 0;
    TReadWindow window_;
  };

  // A name and an alias of a table or field, decoded to UTF-8.
  struct TNames {
    std::string Name;
    std::string Alias;
  };

  // Texts in the file are read in `codePage`.
  explicit TExportReader(TCodePage codePage = TCodePage::Windows1251());
  virtual ~TExportReader() = default;
  TExportReader(const TExportReader&) = delete;
  TExportReader& operator=(const TExportReader&) = delete;

  // Opens the file, reads its headers and checks every count and offset in
  // them against the file size, then decodes every name. A failure leaves
  // the reader closed.
  void Open(const std::string& path);

  const Quillomar::TFileHeader& FileHeader() const { return header_; }
  const TCodePage& CodePage() const { return codePage_; }
  // The names of a table and of its fields, decoded at Open.
  const TNames& TableNames(size_t table) const;
  const TNames& FieldNames(size_t table, size_t field) const;
  const std::string& Path() const { return path_; }
  uint64_t FileSize() const { return size_; }
  bool IsOpen() const { return file_.IsOpen(); }

  // Copies `size` bytes (at most 131072) from `offset` of the file.
  void GetData(size_t size, void* destination, uint64_t offset);

  // The same checks and reads as GetData, but returns where the bytes lie in
  // the window instead of copying them; valid until the next read.
  const uint8_t* PeekData(size_t size, uint64_t offset) {
    if (const uint8_t* held = window_.Held(size, offset)) return held;
    return PeekDataFromFile(size, offset);
  }

  // Rebuilds the row list of a table from its 3-byte row headers; every row
  // must lie within the file. A list longer than one append is written to
  // its temporary file on a second thread while the scan goes on.
  void FillRowList(size_t tableIndex, TRowList& rowList);

 private:
  const uint8_t* PeekDataFromFile(size_t size, uint64_t offset);
  void ScanRows(size_t tableIndex, TRowListWriter& writer);
  void DecodeNames();
  [[noreturn]] void Damaged(const std::string& what) const;
  std::string TableLabel(size_t index, const TTableHeaderStore& table) const;

  TFileHandle file_;
  std::string path_;
  uint64_t size_ = 0;
  Quillomar::TFileHeader header_;
  TCodePage codePage_;
  std::vector<TNames> tableNames_;
  std::vector<std::vector<TNames>> fieldNames_;
  TReadWindow window_;
};

}  // namespace Quillomar
