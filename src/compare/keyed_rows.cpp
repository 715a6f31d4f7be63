/*
 * Yields a table's rows in key order, each with its encoded key, row number and payload.
 * TRowsAsStored walks rows as stored and throws when keys fall or repeat. TRowsSorted packs every
 * row into a sort record in a memory buffer. If they all fit in runBytes, the offsets are sorted
 * in place. Otherwise each full buffer is sorted and spilled as a run to an unlinked temporary
 * file, runs are merged fanIn at a time into new files until at most fanIn remain, and a final
 * TMerger streams them. In both paths duplicate keys are found as records come out in Next.
 */
#include "compare/keyed_rows.h"

#include <algorithm>
#include <cstring>

#include "platform/exception.h"
#include "platform/temp_file.h"

namespace Quillomar {
namespace {

// A sort record: key length (32 bits), row number (32 bits), payload length
// (16 bits), the key, the payload.
constexpr size_t kRecordHeader = 10;
// Each run is read through a buffer of this size while runs are merged.
constexpr size_t kRunReadBytes = 256u << 10;
// Spilled runs are written in batches of up to 1 MiB.
constexpr size_t kSpillWriteBytes = 1u << 20;
constexpr const char kSortFilePrefix[] = "qm-sort-";

// memcpy because packed records leave fields unaligned; values stay in host byte order, as this
// code alone writes and reads them.
uint32_t Read32(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, 4);
  return value;
}

uint16_t Read16(const uint8_t* at) {
  uint16_t value;
  std::memcpy(&value, at, 2);
  return value;
}

size_t RecordSize(const uint8_t* record) {
  // A 12-byte key with a 40-byte payload gives a record of 10 + 12 + 40 = 62 bytes.
  return kRecordHeader + Read32(record) + Read16(record + 8);
}

std::string_view RecordKey(const uint8_t* record) {
  return {reinterpret_cast<const char*>(record + kRecordHeader), Read32(record)};
}

// Key order, then row order: records of equal keys (an error found when they
// come out) come out in row order.
bool RecordLess(const uint8_t* a, const uint8_t* b) {
  int byKey = CompareKeys(RecordKey(a), RecordKey(b));
  if (byKey != 0) return byKey < 0;
  // The row tie-break makes the order total, so of two equal keys the lower row always comes out
  // first.
  return Read32(a + 4) < Read32(b + 4);
}

// Appends records to a file through one buffer.
class TSpillWriter {
 public:
  explicit TSpillWriter(TFileHandle& file) : file_(file) { buffer_.reserve(kSpillWriteBytes); }
  void Add(const uint8_t* record, size_t size) {
    // Flushes first so records keep their order; a record larger than the whole buffer is then
    // written straight through.
    if (buffer_.size() + size > kSpillWriteBytes) Flush();
    if (size > kSpillWriteBytes) {
      file_.Write(record, size);
      return;
    }
    buffer_.insert(buffer_.end(), record, record + size);
  }
  void Flush() {
    if (!buffer_.empty()) file_.Write(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  TFileHandle& file_;
  std::vector<uint8_t> buffer_;
};

// One run of a file, read record by record through its own buffer.
class TRunReader {
 public:
  // Reads only [begin, end) with positioned reads, so several readers can share one file handle
  // without seeking.
  TRunReader(const TFileHandle& file, uint64_t begin, uint64_t end)
      : file_(file), position_(begin), end_(end), buffer_(kRunReadBytes) {
    Load();
  }

  // The current record, or nullptr after the last.
  const uint8_t* Current() const { return current_; }
  void Advance() {
    // The previous Current pointer is invalid after this, since Load may move the buffer's
    // contents.
    at_ += RecordSize(current_);
    Load();
  }

 private:
  void Load() {
    current_ = nullptr;
    if (!Ensure(kRecordHeader)) return;
    // A header with a truncated body means the run is damaged.
    if (!Ensure(RecordSize(buffer_.data() + at_)))
      throw Exception("A sort file of \"" + file_.Path() + "\" ends inside a record");
    current_ = buffer_.data() + at_;
  }
  // True when `size` bytes from `at_` are in the buffer; false at the run's end.
  bool Ensure(size_t size) {
    // Unread bytes are moved to the front, the buffer grows for a record larger than itself, then
    // it is refilled from the run. Example: 62144 bytes left at at_ = 200000 are moved to offset 0
    // and up to 200000 more bytes are read.
    if (filled_ - at_ >= size) return true;
    std::memmove(buffer_.data(), buffer_.data() + at_, filled_ - at_);
    filled_ -= at_;
    at_ = 0;
    if (buffer_.size() < size) buffer_.resize(size);
    size_t want = std::min<uint64_t>(buffer_.size() - filled_, end_ - position_);
    if (want > 0) {
      TIOResult read = file_.ReadAt(buffer_.data() + filled_, want, position_);
      if (read.Error != 0) throw EOSError(read.Error, "Cannot read the sort file", file_.Path());
      if (read.Bytes != want)
        throw Exception("The sort file \"" + file_.Path() + "\" is shorter than was written");
      filled_ += want;
      position_ += want;
    }
    if (filled_ - at_ >= size) return true;
    // Leftover bytes too few for the request mean the run ended mid-record; no bytes at all is a
    // clean end.
    if (filled_ != at_)
      throw Exception("A sort file of \"" + file_.Path() + "\" ends inside a record");
    return false;
  }

  const TFileHandle& file_;
  uint64_t position_;
  uint64_t end_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0;
  size_t filled_ = 0;
  const uint8_t* current_ = nullptr;
};

}  // namespace

// The records of several runs, smallest first, through a heap of run readers.
class TRowsSorted::TMerger {
 public:
  TMerger(const TFileHandle& file, const TRun* runs, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      readers_.push_back(std::make_unique<TRunReader>(file, runs[i].Begin, runs[i].End));
      // Readers of empty runs never enter the heap.
      if (readers_.back()->Current()) heap_.push_back(i);
    }
    std::make_heap(heap_.begin(), heap_.end(), Greater());
  }

  // The next record, valid until the next call; nullptr after the last.
  const uint8_t* Next() {
    // The reader whose record was last returned is advanced only now, so that pointer stays valid
    // until this call.
    if (taken_ != SIZE_MAX) {
      readers_[taken_]->Advance();
      if (readers_[taken_]->Current()) {
        heap_.push_back(taken_);
        std::push_heap(heap_.begin(), heap_.end(), Greater());
      }
      taken_ = SIZE_MAX;
    }
    if (heap_.empty()) return nullptr;
    std::pop_heap(heap_.begin(), heap_.end(), Greater());
    taken_ = heap_.back();
    heap_.pop_back();
    return readers_[taken_]->Current();
  }

 private:
  // Heap order: the reader with the smallest record on top.
  struct TGreater {
    const TMerger* merger;
    bool operator()(size_t a, size_t b) const {
      // Arguments swapped because the standard heap functions keep the largest on top; this puts
      // the smallest record there.
      return RecordLess(merger->readers_[b]->Current(), merger->readers_[a]->Current());
    }
  };
  TGreater Greater() const { return TGreater{this}; }

  std::vector<std::unique_ptr<TRunReader>> readers_;
  std::vector<size_t> heap_;
  size_t taken_ = SIZE_MAX;
};

// ------------------------------------------------------------ TRowsAsStored

TRowsAsStored::TRowsAsStored(TTableReader& table, const TTableKey& key)
    : table_(table), tableKey_(key) {}

bool TRowsAsStored::Next() {
  if (next_ >= table_.RowCount()) return false;
  table_.SetRow(next_);
  // Swapping keeps the previous key for comparison without copying it.
  key_.swap(previous_);
  tableKey_.Encode(table_, key_);
  if (next_ > 0) {
    int order = CompareKeys(key_, previous_);
    // Thrown with this object when the stored order is not ascending by key.
    if (order < 0) throw TRowsOutOfOrder{this};
    // Equal neighbouring keys are reported with both row numbers, next_ - 1 and next_.
    if (order == 0) tableKey_.ThrowDuplicate(table_, next_ - 1, next_);
  }
  index_ = next_++;
  const TRowDataHandler& row = *table_.Row();
  payload_ = row.Payload();
  length_ = row.PayloadLength();
  return true;
}

// -------------------------------------------------------------- TRowsSorted

TRowsSorted::TRowsSorted(TTableReader& table, const TTableKey& key, size_t runBytes, size_t fanIn)
    : table_(table), tableKey_(key), runBytes_(runBytes), fanIn_(fanIn < 2 ? 2 : fanIn) {
  uint64_t count = table.RowCount();
  for (uint64_t row = 0; row < count; ++row) {
    table.SetRow(row);
    tableKey_.Encode(table, key_);
    const TRowDataHandler& handler = *table.Row();
    AddRecord(row, handler.Payload(), handler.PayloadLength());
  }
  // Nothing spilled: every record fits in memory, so the offsets are sorted and Next serves from
  // the buffer; an empty table gives no offsets and Next returns false at once.
  if (runs_.empty()) {
    SortRun();
    return;
  }
  // The last partial buffer becomes the final run, after which the memory buffers are released.
  SpillRun();
  buffer_ = {};
  offsets_ = {};
  MergeDownTo(fanIn_);
  merger_ = std::make_unique<TMerger>(file_, runs_.data(), runs_.size());
}

TRowsSorted::~TRowsSorted() = default;

void TRowsSorted::AddRecord(uint64_t index, const uint8_t* payload, uint16_t length) {
  size_t size = kRecordHeader + key_.size() + length;
  // Spills only a non-empty buffer, so a single record larger than runBytes still goes into a run
  // on its own.
  if (!offsets_.empty() && buffer_.size() + size > runBytes_) SpillRun();
  size_t at = buffer_.size();
  // Grown by hand: doubling alone would reserve up to twice the run's bytes.
  if (at + size > buffer_.capacity())
    buffer_.reserve(std::max(
        at + size, std::min(runBytes_, std::max<size_t>(2 * buffer_.capacity(), 1u << 16))));
  buffer_.resize(at + size);
  uint8_t* record = buffer_.data() + at;
  uint32_t keyLength = static_cast<uint32_t>(key_.size());
  uint32_t row = static_cast<uint32_t>(index);
  std::memcpy(record, &keyLength, 4);
  std::memcpy(record + 4, &row, 4);
  std::memcpy(record + 8, &length, 2);
  std::memcpy(record + kRecordHeader, key_.data(), key_.size());
  std::memcpy(record + kRecordHeader + key_.size(), payload, length);
  offsets_.push_back(static_cast<uint32_t>(at));
}

void TRowsSorted::SortRun() {
  const uint8_t* base = buffer_.data();
  std::sort(offsets_.begin(), offsets_.end(),
            [base](uint32_t a, uint32_t b) { return RecordLess(base + a, base + b); });
}

void TRowsSorted::SpillRun() {
  SortRun();
  // The temporary file is created only at the first spill.
  if (!file_.IsOpen()) file_ = CreateUnlinkedTempFile(TemporaryFolder(), kSortFilePrefix);
  TRun run;
  run.Begin = file_.Position();
  TSpillWriter writer(file_);
  for (uint32_t offset : offsets_) {
    const uint8_t* record = buffer_.data() + offset;
    writer.Add(record, RecordSize(record));
  }
  writer.Flush();
  run.End = file_.Position();
  runs_.push_back(run);
  buffer_.clear();
  offsets_.clear();
  ++spilled_;
}

void TRowsSorted::MergeDownTo(size_t fanIn) {
  // Each pass merges groups of fanIn runs into one run of a new file: 10 runs at fanIn 4 become 3
  // (4 + 4 + 2), which stops the loop.
  while (runs_.size() > fanIn) {
    TFileHandle merged = CreateUnlinkedTempFile(TemporaryFolder(), kSortFilePrefix);
    std::vector<TRun> next;
    for (size_t first = 0; first < runs_.size(); first += fanIn) {
      size_t count = std::min(fanIn, runs_.size() - first);
      TRun run;
      run.Begin = merged.Position();
      TMerger merger(file_, runs_.data() + first, count);
      TSpillWriter writer(merged);
      while (const uint8_t* record = merger.Next()) writer.Add(record, RecordSize(record));
      writer.Flush();
      run.End = merged.Position();
      next.push_back(run);
    }
    // The new file replaces the old one as the source of the runs.
    file_ = std::move(merged);
    runs_ = std::move(next);
    ++passes_;
  }
}

void TRowsSorted::Take(const uint8_t* record) {
  key_.swap(previous_);
  std::string_view key = RecordKey(record);
  // The key is copied because the record's memory changes at the next merge step.
  key_.assign(key.data(), key.size());
  uint64_t index = Read32(record + 4);
  // Sorting puts equal keys next to each other, so comparing with the previous record finds every
  // duplicate.
  if (!first_ && CompareKeys(key_, previous_) == 0)
    tableKey_.ThrowDuplicate(table_, previousIndex_, index);
  first_ = false;
  previousIndex_ = index;
  index_ = index;
  length_ = Read16(record + 8);
  payload_ = record + kRecordHeader + key.size();
}

// Records come from the merger when runs were spilled, otherwise from the sorted offsets in
// memory.
bool TRowsSorted::Next() {
  const uint8_t* record = nullptr;
  if (merger_) {
    record = merger_->Next();
  } else if (nextInMemory_ < offsets_.size()) {
    record = buffer_.data() + offsets_[nextInMemory_++];
  }
  if (!record) return false;
  Take(record);
  return true;
}

}  // namespace Quillomar
