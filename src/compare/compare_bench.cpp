// Comparing two 1M-row exports of ten mixed columns, 1% of the rows
// different; the same with one export's rows shuffled, so that it must be
// sorted; writing the diff export beside a plain write of the same bytes.
// Memory counters: resident bytes per compared record and the peak.
//
// QM_BENCH_SORTED_ROWS=10000000 sets the row count of the shuffled
// comparison (default 1M).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>

#include "compare/compare_exports.h"
#include "compare/diffmaker.h"
#include "container/bench_files_for_tests.h"
#include "platform/file_handle.h"
#include "platform/paths.h"
#include "platform/process_memory.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

constexpr uint64_t kRows = 1000000;

// Row r gets id `ids[r]` and the pool entry of its id, or the next entry for
// ids that `differs` picks.
template <class Differs>
void WriteExport(const std::string& path, const std::vector<uint32_t>& ids, Differs differs) {
  std::vector<Bench::TSampleValues> pool = Bench::SamplePool();
  TTableWriter writer(path);
  writer.FileHeader.Tables.push_back(Bench::SampleTable());
  writer.FileHeader.TableCount = 1;
  writer.Open();
  writer.WriteFileHeader();
  writer.WriteTableHeaders();
  writer.BeginTable(0);
  TRowDataHandler row(Bench::SampleRowCapacity());
  for (uint32_t id : ids) {
    size_t entry = (id + (differs(id) ? 1 : 0)) % pool.size();
    Bench::FillSampleRow(row, pool[entry], EncodeNumber(static_cast<int64_t>(id)));
    writer.WriteRow(row);
  }
  writer.Flush();
  writer.FileHeader.Tables[0].RowCount = ids.size();
  writer.WriteTableHeaders();
  writer.Close();
}

std::vector<uint32_t> Ascending(uint64_t rows) {
  std::vector<uint32_t> ids(rows);
  std::iota(ids.begin(), ids.end(), 0u);
  return ids;
}

// The bench's export files, made once and removed at exit.
struct TFiles {
  Bench::TBenchFile first{Bench::BenchFile("cmp-first.exp")};
  Bench::TBenchFile second{Bench::BenchFile("cmp-second.exp")};
  Bench::TBenchFile changed{Bench::BenchFile("cmp-changed.exp")};
  TFiles() {
    std::vector<uint32_t> ids = Ascending(kRows);
    WriteExport(first.Path(), ids, [](uint32_t) { return false; });
    WriteExport(second.Path(), ids, [](uint32_t id) { return id % 100 == 0; });
    WriteExport(changed.Path(), ids, [](uint32_t) { return true; });
  }
};

TFiles& Files() {
  static TFiles files;
  return files;
}

// The process's peak resident memory, its growth over `before`, and the
// bytes the record list holds per record.
void CountMemory(benchmark::State& state, uint64_t before, const TVisualRecordList& records) {
  uint64_t peak = PeakResidentMemory();
  state.counters["PeakRSS_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["PeakGrowth_MiB"] =
      static_cast<double>(peak > before ? peak - before : 0) / (1 << 20);
  state.counters["ListBytesPerRecord"] =
      records.empty() ? 0.0
                      : static_cast<double>(records.capacity() * sizeof(TVisualRecord)) /
                            static_cast<double>(records.size());
}

void BM_Compare_1MRows_1PercentDifferent(benchmark::State& state) {
  TAdvancedReader first(Files().first.Path());
  TAdvancedReader second(Files().second.Path());
  TComparisonResult result;
  uint64_t before = ResidentMemory();
  ResetPeakResidentMemory();
  for (auto _ : state) {
    result.clear();
    CompareExports(first, second, result);
    benchmark::DoNotOptimize(result);
  }
  CountMemory(state, before, result[0]);
  state.SetItemsProcessed(static_cast<int64_t>(kRows * state.iterations()));
}
BENCHMARK(BM_Compare_1MRows_1PercentDifferent)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime();

// The same, with opening both files and building their row lists.
void BM_OpenAndCompare_1MRows_1PercentDifferent(benchmark::State& state) {
  for (auto _ : state) {
    TAdvancedReader first(Files().first.Path());
    TAdvancedReader second(Files().second.Path());
    TComparisonResult result;
    CompareExports(first, second, result);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(static_cast<int64_t>(kRows * state.iterations()));
}
BENCHMARK(BM_OpenAndCompare_1MRows_1PercentDifferent)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime();

uint64_t SortedRows() {
  const char* rows = std::getenv("QM_BENCH_SORTED_ROWS");
  return rows && *rows ? std::strtoull(rows, nullptr, 10) : kRows;
}

// The first export's rows shuffled: it is found out of order and sorted.
void BM_Compare_ShuffledRows_Sorted(benchmark::State& state) {
  uint64_t rows = SortedRows();
  Bench::TBenchFile shuffled(Bench::BenchFile("cmp-shuffled.exp"));
  Bench::TBenchFile second(Bench::BenchFile("cmp-sorted-second.exp"));
  std::vector<uint32_t> ids = Ascending(rows);
  WriteExport(second.Path(), ids, [](uint32_t id) { return id % 100 == 0; });
  std::shuffle(ids.begin(), ids.end(), std::mt19937(5));
  WriteExport(shuffled.Path(), ids, [](uint32_t) { return false; });
  ids = {};
  TComparisonResult result;
  uint64_t before = ResidentMemory();
  ResetPeakResidentMemory();
  for (auto _ : state) {
    TAdvancedReader a(shuffled.Path());
    TAdvancedReader b(second.Path());
    result.clear();
    std::vector<TCompareTableNote> notes;
    CompareExports(a, b, result, {}, &notes);
    if (!notes[0].FirstSorted) state.SkipWithError("the shuffled export was not sorted");
  }
  CountMemory(state, before, result[0]);
  state.counters["Rows"] = static_cast<double>(rows);
  state.SetItemsProcessed(static_cast<int64_t>(rows * state.iterations()));
}
BENCHMARK(BM_Compare_ShuffledRows_Sorted)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Every row differs, so the diff export holds all 1M rows of the first.
void BM_MakeDiff_1MRows(benchmark::State& state) {
  TTestFolder folder;
  TMetaConfig meta;
  meta.Version = 1;
  meta.SaveToFile(folder / "meta.xml");
  TProfile profile;
  profile.Replication.MetaFile = folder / "meta.xml";
  profile.Replication.HomeDir.Path = folder.Path();
  ForceDirectories(profile.Replication.HomeDir.WorkFolder());
  TExportFile descriptor;
  descriptor.ExportID = "0123456789ABCDEF0123456789ABCDEF";
  TAdvancedReader first(Files().first.Path());
  TAdvancedReader second(Files().changed.Path());
  TComparisonResult result;
  CompareExports(first, second, result);
  for (TVisualRecord& record : result[0]) record.Checked = true;
  TDiffMaker maker(profile);
  std::string path = maker.OutputPath(descriptor);
  uint64_t bytes = 0;
  for (auto _ : state) {
    maker.MakeDiff(descriptor, result, true, second, first);
    state.PauseTiming();
    bytes = TFileHandle::OpenForReading(path).Size();
    std::remove(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.SetItemsProcessed(static_cast<int64_t>(kRows * state.iterations()));
}
BENCHMARK(BM_MakeDiff_1MRows)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// The diff export's bytes, already in memory, copied record by record into
// a buffer of the table writer's size and written, as the table writer's
// own bench measures a plain write.
void BM_RawWrite_SameBytesAsTheDiff(benchmark::State& state) {
  std::string bytes = [] {
    TFileHandle file = TFileHandle::OpenForReading(Files().first.Path());
    std::string content(file.Size(), '\0');
    file.ReadAt(content.data(), content.size(), 0);
    return content;
  }();
  // Record starts: the sample rows follow the headers of the one table.
  const size_t head = 90 + 82 + 70 * 10;
  std::vector<size_t> starts;
  for (size_t at = head; at < bytes.size();) {
    starts.push_back(at);
    uint16_t length;
    std::memcpy(&length, bytes.data() + at + 1, 2);
    at += kRowHeaderSize + length;
  }
  starts.push_back(bytes.size());
  std::string path = Bench::BenchFile("cmp-raw.exp");
  std::vector<char> buffer(TTableWriter::kBufferSize);
  for (auto _ : state) {
    TFileHandle file = TFileHandle::OpenForWriting(path, true);
    file.Write(bytes.data(), head);
    size_t used = 0;
    for (size_t r = 0; r + 1 < starts.size(); ++r) {
      size_t size = starts[r + 1] - starts[r];
      if (used + size > buffer.size()) {
        file.Write(buffer.data(), used);
        used = 0;
      }
      std::memcpy(buffer.data() + used, bytes.data() + starts[r], size);
      used += size;
    }
    file.Write(buffer.data(), used);
    file.Seek(90);
    file.Write(bytes.data() + 90, head - 90);
    file.Close();
    state.PauseTiming();
    std::remove(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes.size() * state.iterations()));
}
BENCHMARK(BM_RawWrite_SameBytesAsTheDiff)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// Reading the source export through a 128 KiB window and writing it again:
// the copying a diff export cannot avoid, since its rows come from a file.
void BM_RawCopy_SameBytesAsTheDiff(benchmark::State& state) {
  std::string path = Bench::BenchFile("cmp-copy.exp");
  std::vector<char> buffer(TTableWriter::kBufferSize);
  uint64_t size = 0;
  for (auto _ : state) {
    TFileHandle from = TFileHandle::OpenForReading(Files().first.Path());
    TFileHandle to = TFileHandle::OpenForWriting(path, true);
    size = from.Size();
    for (uint64_t at = 0; at < size; at += buffer.size()) {
      TIOResult read = from.ReadAt(buffer.data(), buffer.size(), at);
      to.Write(buffer.data(), read.Bytes);
    }
    to.Close();
    state.PauseTiming();
    std::remove(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(size * state.iterations()));
}
BENCHMARK(BM_RawCopy_SameBytesAsTheDiff)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace
}  // namespace Quillomar
