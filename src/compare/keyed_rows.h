#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compare/table_key.h"
#include "container/advreader.h"
#include "platform/file_handle.h"

namespace Quillomar {

// The rows of one table in strictly ascending key order: each step gives the
// row's key, its number in the table and its payload, valid until the next
// step. Two rows with the same key raise the duplicate-key error.
class TKeyedRows {
 public:
  virtual ~TKeyedRows() = default;
  // Moves to the next row; false after the last.
  virtual bool Next() = 0;

  std::string_view Key() const { return key_; }
  uint64_t Index() const { return index_; }
  const uint8_t* Payload() const { return payload_; }
  uint16_t PayloadLength() const { return length_; }

 protected:
  std::string key_;
  std::string previous_;
  uint64_t index_ = 0;
  const uint8_t* payload_ = nullptr;
  uint16_t length_ = 0;
};

// Raised by TRowsAsStored when a row's key is below the previous row's: the
// table must be sorted before it can be walked.
struct TRowsOutOfOrder {
  const TKeyedRows* Rows;
};

// A table's rows as they are stored. Each row's key is compared with the
// previous one's, so a table that is not ascending is found out on the walk
// itself, at the cost of one key comparison a row.
class TRowsAsStored : public TKeyedRows {
 public:
  TRowsAsStored(TTableReader& table, const TTableKey& key);
  bool Next() override;

 private:
  TTableReader& table_;
  const TTableKey& tableKey_;
  uint64_t next_ = 0;
};

// A table's rows sorted by key: records of key, row number and payload are
// sorted in runs of at most `runBytes` in memory; runs beyond the first go
// to an unlinked temporary file and are merged, at most `fanIn` at a time,
// so memory stays bounded whatever the table's size.
class TRowsSorted : public TKeyedRows {
 public:
  static constexpr size_t kRunBytes = 64u << 20;
  static constexpr size_t kFanIn = 64;

  TRowsSorted(TTableReader& table, const TTableKey& key, size_t runBytes = kRunBytes,
              size_t fanIn = kFanIn);
  ~TRowsSorted() override;
  bool Next() override;

  // Runs written to disk, for tests; 0 when the table fitted in one.
  size_t SpilledRuns() const { return spilled_; }
  size_t MergePasses() const { return passes_; }

 private:
  struct TRun {
    uint64_t Begin = 0;
    uint64_t End = 0;
  };
  class TMerger;

  void AddRecord(uint64_t index, const uint8_t* payload, uint16_t length);
  void SortRun();
  void SpillRun();
  void MergeDownTo(size_t fanIn);
  void Take(const uint8_t* record);

  TTableReader& table_;
  const TTableKey& tableKey_;
  size_t runBytes_;
  size_t fanIn_;
  std::vector<uint8_t> buffer_;
  std::vector<uint32_t> offsets_;
  size_t nextInMemory_ = 0;
  TFileHandle file_;
  std::vector<TRun> runs_;
  std::unique_ptr<TMerger> merger_;
  bool first_ = true;
  uint64_t previousIndex_ = 0;
  size_t spilled_ = 0;
  size_t passes_ = 0;
};

}  // namespace Quillomar
