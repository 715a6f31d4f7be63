/*
 * Builds benchmark inputs: SampleTable describes a ten-column table, SamplePool precomputes the
 * encoded values, and WriteSampleExport streams rows through TTableWriter into a file. Each row
 * takes its values from a pool entry and gets a fresh ID, so the pool is built once and only the
 * ID is encoded per row. WriteSampleExport writes the table headers twice: first so the rows
 * follow them, then after Flush, once the row count is known. BenchFile names files in the
 * temporary folder, and TBenchFile removes its path when destroyed.
 */
#pragma once

// Benchmark helpers: the 10-column sample table, rows made from a pool of
// precomputed values, and export files in $TMPDIR removed at exit.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "container/table_writer.h"
#include "platform/guid.h"
#include "platform/temp_file.h"

namespace Quillomar::Bench {

// The target type is set equal to the storage type, and the key flag is stored as 0 or 1.
inline TFieldHeader Field(const char* name, uint8_t storage, uint16_t size, bool key = false) {
  TFieldHeader field;
  SetStoredName(field.FieldName, name);
  field.StorageType = storage;
  field.TargetType = storage;
  field.FieldSize = size;
  field.IsKey = key ? 1 : 0;
  return field;
}

// Ten mixed columns: numbers, texts, dates, a binary GUID.
inline TTableHeader SampleTable() {
  TTableHeader table;
  SetStoredName(table.TableName, "ACCOUNTS");
  table.Fields = {Field("ID", kStorageNumber, 22, true), Field("NAME", kStorageText, 40),
                  Field("AMOUNT", kStorageNumber, 22),   Field("OPENED", kStorageDateTime, 8),
                  Field("CODE", kStorageText, 4),        Field("OWNER", kStorageBinary, 16),
                  Field("STATE", kStorageNumber, 22),    Field("NOTE", kStorageText, 60),
                  Field("CHANGED", kStorageDateTime, 8), Field("BRANCH", kStorageNumber, 22)};
  // FieldCount must agree with Fields, which holds 10 entries here.
  table.FieldCount = static_cast<uint16_t>(table.Fields.size());
  return table;
}

// Sums the row header and each field's size plus 2 bytes. For the ten sample fields that is 224 +
// 10 × 2 = 244 bytes on top of kRowHeaderSize.
inline size_t SampleRowCapacity() {
  size_t capacity = kRowHeaderSize;
  for (const TFieldHeader& field : SampleTable().Fields) capacity += field.FieldSize + 2u;
  return capacity;
}

struct TSampleValues {
  TOraNumber Id, Amount, State, Branch;
  std::string Name, Code, Note;
  double Opened, Changed;
  uint8_t Owner[18];
};

// A pool of distinct rows; row r uses entry r % size with its own ID.
inline std::vector<TSampleValues> SamplePool(size_t size = 4096) {
  std::vector<TSampleValues> pool(size);
  for (size_t i = 0; i < size; ++i) {
    TSampleValues& v = pool[i];
    // For i = 3 this gives "111.3"; for i = 100, 3700 % 100000 = 3700 and 100 % 100 = 0, giving
    // "3700.0".
    v.Amount = EncodeNumber(std::to_string(i * 37 % 100000) + "." + std::to_string(i % 100));
    v.State = EncodeNumber(static_cast<int64_t>(i % 5));
    v.Branch = EncodeNumber(static_cast<int64_t>(100 + i % 40));
    v.Name = "Customer " + std::to_string(i * 7919 % 1000003);
    v.Code = std::string(1, static_cast<char>('A' + i % 26)) + "X" + std::to_string(i % 10);
    // Every third entry (i = 0, 3, 6, …) has an empty note, so rows include empty texts.
    v.Note = i % 3 == 0 ? std::string() : "note about account " + std::to_string(i);
    v.Opened = 40000.0 + static_cast<double>(i % 5000);
    v.Changed = 45000.0 + static_cast<double>(i % 1000) / 7.0;
    // The first two bytes hold 16 and 0 ahead of the 16 bytes written below, which is why Owner is
    // 18 bytes long.
    v.Owner[0] = 16;
    v.Owner[1] = 0;
    for (int b = 0; b < 16; ++b) v.Owner[2 + b] = static_cast<uint8_t>(i * 31 + b);
  }
  return pool;
}

// Writes the values in exactly SampleTable's column order. Reset comes first so one handler can be
// reused for every row.
inline void FillSampleRow(TRowDataHandler& row, const TSampleValues& v, const TOraNumber& id) {
  row.Reset();
  row.WriteNumber(id);
  row.WriteText(v.Name);
  row.WriteNumber(v.Amount);
  row.WriteDateTime(v.Opened);
  row.WriteText(v.Code);
  row.WriteBytes(v.Owner);
  row.WriteNumber(v.State);
  row.WriteText(v.Note);
  row.WriteDateTime(v.Changed);
  row.WriteNumber(v.Branch);
}

// Writes a one-table export of `rows` sample rows.
inline void WriteSampleExport(const std::string& path, uint64_t rows) {
  std::vector<TSampleValues> pool = SamplePool();
  TTableWriter writer(path);
  writer.FileHeader.Tables.push_back(SampleTable());
  writer.FileHeader.TableCount = 1;
  writer.Open();
  writer.WriteFileHeader();
  writer.WriteTableHeaders();
  writer.BeginTable(0);
  TRowDataHandler row(SampleRowCapacity());
  for (uint64_t r = 0; r < rows; ++r) {
    // The pool cycles every 4096 rows, but the ID is r itself, so IDs never repeat.
    FillSampleRow(row, pool[r % pool.size()], EncodeNumber(static_cast<int64_t>(r)));
    writer.WriteRow(row);
  }
  writer.Flush();
  // The row count is known only after the loop, and rewriting the headers puts it in the file
  // before Close.
  writer.FileHeader.Tables[0].RowCount = rows;
  writer.WriteTableHeaders();
  writer.Close();
}

inline std::string BenchFile(const std::string& name) {
  return TemporaryFolder() + "/qm-bench-" + name;
}

// A file removed when the benchmark process ends.
class TBenchFile {
 public:
  explicit TBenchFile(std::string path) : path_(std::move(path)) {}
  // The result of remove is ignored, so a file that was never created raises no error.
  ~TBenchFile() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace Quillomar::Bench
