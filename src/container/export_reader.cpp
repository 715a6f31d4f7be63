#include "container/export_reader.h"

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/exception.h"
#include "platform/paths.h"
#include "platform/temp_file.h"

namespace Quillomar {
namespace {

constexpr TReadWindowTexts kReaderTexts{"TExportReader::GetData: wrong arguments!",
                                        "TExportReader::GetData: attempt to read past end of file!",
                                        "TExportReader::GetData: ReadFile() failed!"};
constexpr TReadWindowTexts kRowListTexts{"TRowList::GetData: wrong arguments!",
                                         "TRowList::GetData: attempt to read past end of file!",
                                         "TRowList::GetData: ReadFile() failed!"};

constexpr uint64_t kHeaderSize = sizeof(TFileHeaderStore_v2);
constexpr uint64_t kTableHeaderSize = sizeof(TTableHeaderStore);
constexpr uint64_t kFieldHeaderSize = sizeof(TFieldHeaderStore);

}  // namespace

// Writes a row list's completed appends on a second thread while the scan
// fills the next, so the temporary file's writes overlap the reads of the
// export. Appends are written in order from a ring of three blocks; the first
// failure stops the writing and is raised to the scanner, ahead of anything
// the scan finds later, as a sequential scan would have raised it. A list
// that fits in one append never starts the thread.
class TRowListWriter {
 public:
  static constexpr size_t kBlocks = 3;
  static constexpr size_t kBlockSize =
      TExportReader::TRowList::kEntriesPerAppend * TExportReader::TRowList::kEntrySize;

  TRowListWriter(TExportReader::TRowList& list, uint8_t* firstBlock) : list_(list) {
    blocks_[0] = firstBlock;
  }
  ~TRowListWriter() { Stop(); }
  TRowListWriter(const TRowListWriter&) = delete;
  TRowListWriter& operator=(const TRowListWriter&) = delete;

  uint8_t* Block() const { return blocks_[filling_]; }

  // Queues the filled block (`count` bytes) and returns the next one to fill.
  uint8_t* Hand(size_t count) {
    if (!thread_.joinable() && !sequential_) Start();
    if (sequential_) {
      list_.Append(Block(), count);
      return Block();
    }
    std::unique_lock lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    sizes_[filling_] = count;
    filling_ = (filling_ + 1) % kBlocks;
    ++pending_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return pending_ < kBlocks || error_; });
    if (error_) std::rethrow_exception(error_);
    return Block();
  }

  // Writes the last block and every queued one, then raises the first failure.
  void Finish(size_t count) {
    if (!thread_.joinable()) {
      if (count > 0) list_.Append(Block(), count);
      return;
    }
    if (count > 0) Hand(count);
    Stop();
    if (error_) std::rethrow_exception(error_);
  }

  // Writes what is queued and waits; a failure of the writes stays held for
  // RaiseFailure.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void RaiseFailure() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  void Start() {
    spare_ = std::make_unique<uint8_t[]>((kBlocks - 1) * kBlockSize);
    for (size_t i = 1; i < kBlocks; ++i) blocks_[i] = spare_.get() + (i - 1) * kBlockSize;
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      sequential_ = true;  // no thread to be had: write in turn as the scan goes
    }
  }

  void Run() {
    size_t oldest = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return pending_ > 0 || closing_; });
      if (pending_ == 0) return;
      lock.unlock();
      try {
        list_.Append(blocks_[oldest], sizes_[oldest]);
      } catch (...) {
        lock.lock();
        error_ = std::current_exception();
        changed_.notify_all();
        return;
      }
      oldest = (oldest + 1) % kBlocks;
      lock.lock();
      --pending_;
      changed_.notify_all();
    }
  }

  TExportReader::TRowList& list_;
  uint8_t* blocks_[kBlocks] = {};
  size_t sizes_[kBlocks] = {};
  std::unique_ptr<uint8_t[]> spare_;
  size_t filling_ = 0;
  bool sequential_ = false;
  // Shared with the writing thread, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t pending_ = 0;
  bool closing_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

// ---------------------------------------------------------------- TRowList

TExportReader::TRowList::TRowList() {
  Reset();
}

void TExportReader::TRowList::Reset() {
  file_ = TFileHandle();
  window_.Invalidate();
  byteCount_ = 0;
  count_ = 0;
  appends_ = 0;
  std::string folder = TemporaryFolder();
  if (folder.size() + 16 >= PATH_MAX || !DirectoryExists(folder))
    throw Exception("TRowList: can't get path to temporary directory!");
  try {
    file_ = CreateUnlinkedTempFile(folder, "IEM_");
    file_.SkipAccessTimes();
  } catch (const EOSError& error) {
    // mkostemp finds a free name and creates the file in one step; running
    // out of names is the only failure that is about the name.
    if (error.ErrorCode() == EEXIST) throw Exception("TRowList: can't get temporary file name!");
    throw Exception("TRowList: can't create temporary file!");
  }
}

void TExportReader::TRowList::Append(const void* bytes, size_t count) {
  if (!file_.IsOpen()) throw Exception("TRowList::Append: the row list has no temporary file");
  if (count % kEntrySize != 0)
    throw Exception("TRowList::Append: " + std::to_string(count) +
                    " bytes are not whole 11-byte entries");
  TIOResult result = file_.WriteAt(bytes, count, byteCount_);
  if (result.Error != 0)
    throw EOSError(result.Error, "TRowList::Append: cannot write the temporary file", file_.Path());
  if (result.Bytes != count)
    throw Exception("TRowList::Append: short write to the temporary file \"" + file_.Path() + "\"");
  byteCount_ += count;
  count_ = byteCount_ / kEntrySize;
  ++appends_;
  window_.Invalidate();
}

const uint8_t* TExportReader::TRowList::EntryBytes(uint64_t index) {
  if (index >= count_) throw Exception(kRowListTexts.PastEnd);
  return window_.Peek(file_, byteCount_, kEntrySize, index * kEntrySize, kRowListTexts);
}

void TExportReader::TRowList::GetData(size_t size, void* destination, uint64_t offset) {
  window_.Read(file_, byteCount_, size, destination, offset, kRowListTexts);
}

// ----------------------------------------------------------- TExportReader

// Every damage found here is a count, offset or length that points past the
// end of the file, found before the read it would cause: the message is that
// read's, followed by the file and what points where.
void TExportReader::Damaged(const std::string& what) const {
  throw Exception(std::string(kReaderTexts.PastEnd) + " Export file \"" + path_ +
                  "\" is damaged: " + what);
}

std::string TExportReader::TableLabel(size_t index, const TTableHeaderStore& table) const {
  return "table " + std::to_string(index) + " (\"" +
         codePage_.DecodeForMessage(StoredName(table.TableName)) + "\")";
}

TExportReader::TExportReader(TCodePage codePage) : codePage_(std::move(codePage)) {}

const TExportReader::TNames& TExportReader::TableNames(size_t table) const {
  if (table >= tableNames_.size())
    throw Exception("TExportReader::TableNames: table index " + std::to_string(table) +
                    " is out of range; \"" + path_ + "\" has " +
                    std::to_string(tableNames_.size()) + " tables");
  return tableNames_[table];
}

const TExportReader::TNames& TExportReader::FieldNames(size_t table, size_t field) const {
  TableNames(table);  // checks the table index
  const std::vector<TNames>& fields = fieldNames_[table];
  if (field >= fields.size())
    throw Exception("TExportReader::FieldNames: field index " + std::to_string(field) +
                    " is out of range; " + TableLabel(table, header_.Tables[table]) + " of \"" +
                    path_ + "\" has " + std::to_string(fields.size()) + " fields");
  return fields[field];
}

void TExportReader::DecodeNames() {
  auto decode = [&](const char(&stored)[kStoredNameSize], auto place) {
    std::string text;
    codePage_.Decode(StoredName(stored), text,
                     [&] { return place() + " in export file \"" + path_ + "\""; });
    return text;
  };
  for (size_t t = 0; t < header_.Tables.size(); ++t) {
    const TTableHeader& table = header_.Tables[t];
    std::string label = "table " + std::to_string(t);
    TNames& names = tableNames_.emplace_back();
    names.Name = decode(table.TableName, [&] { return "the name of " + label; });
    names.Alias = decode(table.TableAlias, [&] { return "the alias of " + label; });
    std::vector<TNames>& fields = fieldNames_.emplace_back();
    for (size_t f = 0; f < table.Fields.size(); ++f) {
      auto place = [&](const char* what) {
        return std::string(what) + " of field " + std::to_string(f) + " of table " +
               std::to_string(t) + " (\"" + names.Name + "\")";
      };
      TNames& field = fields.emplace_back();
      field.Name = decode(table.Fields[f].FieldName, [&] { return place("the name"); });
      field.Alias = decode(table.Fields[f].FieldAlias, [&] { return place("the alias"); });
    }
  }
}

void TExportReader::Open(const std::string& path) {
  file_ = TFileHandle();
  header_ = Quillomar::TFileHeader();
  tableNames_.clear();
  fieldNames_.clear();
  window_.Invalidate();
  size_ = 0;
  path_ = path;
  try {
    file_ = TFileHandle::OpenForReading(path);
    file_.AdviseSequential();
    file_.SkipAccessTimes();
    size_ = file_.Size();
    if (size_ < kHeaderSize)
      throw Exception("Export file \"" + path + "\" is too short for an export file header: " +
                      std::to_string(size_) + " bytes, the header alone takes 90");

    Quillomar::TFileHeader header;
    TFileHeaderStore_v2& store = header;
    TIOResult result = file_.ReadAt(&store, sizeof store, 0);
    if (result.Error != 0) throw EOSError(result.Error, "Cannot read file", path);
    if (result.Bytes != sizeof store)
      throw Exception("Export file \"" + path + "\" ended while its header was read: " +
                      std::to_string(result.Bytes) + " of 90 bytes");
    if (header.Version != kExportFormatVersion)
      throw Exception("Export file \"" + path + "\" has format version " +
                      std::to_string(header.Version) + "; only version 2 can be read");

    // Every table takes at least its own header; checked before anything is
    // reserved or read for them.
    uint64_t position = kHeaderSize;
    if (header.TableCount > (size_ - position) / kTableHeaderSize)
      Damaged("its header lists " + std::to_string(header.TableCount) + " tables, but " +
              std::to_string(size_ - position) + " bytes cannot hold their table headers");
    header.Tables.reserve(header.TableCount);
    for (size_t t = 0; t < header.TableCount; ++t) {
      if (kTableHeaderSize > size_ - position)
        Damaged("the header of table " + std::to_string(t) + " at offset " +
                std::to_string(position) + " runs past the end of the file");
      TTableHeader& table = header.Tables.emplace_back();
      GetData(kTableHeaderSize, static_cast<TTableHeaderStore*>(&table), position);
      position += kTableHeaderSize;
      if (table.FieldCount > (size_ - position) / kFieldHeaderSize)
        Damaged(TableLabel(t, table) + " lists " + std::to_string(table.FieldCount) +
                " fields, but only " + std::to_string(size_ - position) +
                " bytes follow its header");
      table.Fields.resize(table.FieldCount);
      for (TFieldHeader& field : table.Fields) {
        GetData(kFieldHeaderSize, static_cast<TFieldHeaderStore*>(&field), position);
        position += kFieldHeaderSize;
      }
      uint64_t dataOffset = table.DataOffset;
      uint64_t rowCount = table.RowCount;
      if (dataOffset > size_)
        Damaged(TableLabel(t, table) + " has its data at offset " + std::to_string(dataOffset) +
                ", beyond the end of the file (" + std::to_string(size_) + " bytes)");
      if (rowCount > (size_ - dataOffset) / kRowHeaderSize)
        Damaged(TableLabel(t, table) + " claims " + std::to_string(rowCount) + " rows, but only " +
                std::to_string(size_ - dataOffset) + " bytes follow its data offset " +
                std::to_string(dataOffset));
    }
    header_ = std::move(header);
    DecodeNames();
  } catch (...) {
    file_ = TFileHandle();
    header_ = Quillomar::TFileHeader();
    tableNames_.clear();
    fieldNames_.clear();
    size_ = 0;
    window_.Invalidate();
    throw;
  }
}

void TExportReader::GetData(size_t size, void* destination, uint64_t offset) {
  window_.Read(file_, size_, size, destination, offset, kReaderTexts);
}

const uint8_t* TExportReader::PeekDataFromFile(size_t size, uint64_t offset) {
  return window_.Peek(file_, size_, size, offset, kReaderTexts);
}

void TExportReader::FillRowList(size_t tableIndex, TRowList& rowList) {
  rowList.Reset();
  if (tableIndex >= header_.Tables.size())
    throw Exception("TExportReader::FillRowList: table index " + std::to_string(tableIndex) +
                    " is out of range; \"" + path_ + "\" has " +
                    std::to_string(header_.Tables.size()) + " tables");
  const TTableHeader& table = header_.Tables[tableIndex];
  uint64_t rowCount = table.RowCount;
  if ((rowCount >> 32) != 0 || rowCount == 0xFFFFFFFFu)
    throw Exception("TExportReader::FillRowList: " + TableLabel(tableIndex, table) + " of \"" +
                    path_ + "\" claims " + std::to_string(rowCount) +
                    " rows; at most 4294967294 can be read");

  TRowListWriter writer(rowList, rowList.window_.Buffer());
  try {
    ScanRows(tableIndex, writer);
  } catch (...) {
    // A failed write of an earlier append comes first, as it would have
    // stopped the scan before it reached what failed here.
    writer.Stop();
    writer.RaiseFailure();
    throw;
  }
}

void TExportReader::ScanRows(size_t tableIndex, TRowListWriter& writer) {
  const TTableHeader& table = header_.Tables[tableIndex];
  const uint64_t rowCount = table.RowCount;
  uint8_t* entries = writer.Block();
  size_t collected = 0;
  uint64_t position = table.DataOffset;
  uint64_t row = 0;
  while (row < rowCount) {
    if (position > size_ || kRowHeaderSize > size_ - position)
      Damaged(TableLabel(tableIndex, table) + ": row " + std::to_string(row) + " of " +
              std::to_string(rowCount) + " starts at offset " + std::to_string(position) +
              ", past the end of the file");
    const uint8_t* window = window_.Peek(file_, size_, kRowHeaderSize, position, kReaderTexts);
    // Every row header wholly inside the window is taken here without a call
    // per row; the window never extends past the file, so only the payload
    // lengths need checking against the file size.
    const size_t available = window_.AvailableAt(position);
    const uint64_t rowsLeft = rowCount - row;
    const uint64_t fileSize = size_;
    size_t at = 0;
    uint64_t taken = 0;
    while (taken < rowsLeft && kRowHeaderSize <= available - at) {
      // Each header's offset depends on the previous one's length; fetching
      // ahead keeps that chain of loads in the first-level cache.
      __builtin_prefetch(window + at + 512);
      uint16_t length;
      std::memcpy(&length, window + at + 1, 2);
      const uint64_t rowPosition = position + at;
      if (kRowHeaderSize + length > fileSize - rowPosition)
        Damaged(TableLabel(tableIndex, table) + ": row " + std::to_string(row + taken) +
                " at offset " + std::to_string(rowPosition) + " declares " +
                std::to_string(length) + " payload bytes, which run past the end of the file");
      uint8_t* entry = entries + collected * TRowList::kEntrySize;
      entry[0] = window[at];
      std::memcpy(entry + 1, &length, 2);
      std::memcpy(entry + 3, &rowPosition, 8);
      at += kRowHeaderSize + length;
      ++taken;
      if (++collected == TRowList::kEntriesPerAppend) {
        entries = writer.Hand(collected * TRowList::kEntrySize);
        collected = 0;
      }
      // A payload running past the window ends this stretch; the next row
      // header is fetched (and checked) from its own offset.
      if (at > available) break;
    }
    row += taken;
    position += at;
  }
  writer.Finish(collected * TRowList::kEntrySize);
}

}  // namespace Quillomar
