// Reading a 10M-row export: building its row list, reading every row in
// order and jumping to random rows, beside a plain sequential read of the
// file; and the resident memory of reading a large export whole.
//
// QM_BENCH_ROWS (default 10000000) and QM_BENCH_LARGE_MB (default 4096) size
// the two files; both are written to $TMPDIR and removed at exit.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "container/advreader.h"
#include "container/bench_files_for_tests.h"
#include "platform/file_handle.h"
#include "platform/process_memory.h"

namespace Quillomar {
namespace {

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

const Bench::TBenchFile& RowsFile() {
  static const Bench::TBenchFile file = [] {
    std::string path = Bench::BenchFile("10m.dat");
    Bench::WriteSampleExport(path, EnvNumber("QM_BENCH_ROWS", 10000000));
    return Bench::TBenchFile(path);
  }();
  return file;
}

void BM_PlainSequentialRead(benchmark::State& state) {
  const std::string& path = RowsFile().Path();
  std::vector<char> buffer(TExportReader::kWindowSize);
  uint64_t size = 0;
  for (auto _ : state) {
    TFileHandle file = TFileHandle::OpenForReading(path);
    file.AdviseSequential();
    size = file.Size();
    uint64_t sum = 0;
    for (uint64_t offset = 0; offset < size; offset += buffer.size()) {
      TIOResult got = file.ReadAt(buffer.data(), buffer.size(), offset);
      sum += static_cast<unsigned char>(buffer[got.Bytes / 2]);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(size * state.iterations()));
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BuildRowList(benchmark::State& state) {
  const std::string& path = RowsFile().Path();
  uint64_t size = 0, rows = 0;
  for (auto _ : state) {
    TExportReader reader;
    reader.Open(path);
    TExportReader::TRowList list;
    reader.FillRowList(0, list);
    size = reader.FileSize();
    rows = list.Count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(size * state.iterations()));
  state.SetItemsProcessed(static_cast<int64_t>(rows * state.iterations()));
}
BENCHMARK(BM_BuildRowList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ReadEveryRowInOrder(benchmark::State& state) {
  TExportReader reader;
  reader.Open(RowsFile().Path());
  TTableReader table(reader, 0);
  uint64_t rows = table.RowCount();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint64_t r = 0; r < rows; ++r) {
      table.SetRow(r);
      sum += table.Row()->PayloadLength();
    }
    benchmark::DoNotOptimize(sum);
    state.PauseTiming();
    table.SetRow(rows / 2);  // so that row 0 is read again
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(reader.FileSize() * state.iterations()));
  state.SetItemsProcessed(static_cast<int64_t>(rows * state.iterations()));
}
BENCHMARK(BM_ReadEveryRowInOrder)->Unit(benchmark::kMillisecond)->Iterations(3);

// The first million rows, taking every field's display text as the viewer does.
void BM_ReadRowsAsText(benchmark::State& state) {
  TExportReader reader;
  reader.Open(RowsFile().Path());
  TTableReader table(reader, 0);
  uint64_t rows = std::min<uint64_t>(table.RowCount(), 1000000);
  for (auto _ : state) {
    size_t sum = 0;
    for (uint64_t r = 0; r < rows; ++r) {
      table.SetRow(r);
      for (size_t f = 0; f < table.FieldCount(); ++f) sum += table.FieldAsText(f).size();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(rows * state.iterations()));
}
BENCHMARK(BM_ReadRowsAsText)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RandomSetRow(benchmark::State& state) {
  TExportReader reader;
  reader.Open(RowsFile().Path());
  TTableReader table(reader, 0);
  std::mt19937_64 random(42);
  std::vector<uint64_t> order(1000000);
  for (uint64_t& r : order) r = random() % table.RowCount();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint64_t r : order) {
      table.SetRow(r);
      sum += table.Row()->PayloadLength();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(order.size() * state.iterations()));
}
BENCHMARK(BM_RandomSetRow)->Unit(benchmark::kMillisecond)->Iterations(3);

// Opens a large export as a whole (row lists built from the whole file), then
// reads every row in order and jumps to random rows, watching the peak
// resident memory of the process.
void BM_ResidentMemoryLargeFile(benchmark::State& state) {
  uint64_t megabytes = EnvNumber("QM_BENCH_LARGE_MB", 4096);
  uint64_t rows = megabytes * 1024 * 1024 / 90;  // sample rows average about 90 bytes
  Bench::TBenchFile file(Bench::BenchFile("large.dat"));
  try {
    Bench::WriteSampleExport(file.Path(), rows);
  } catch (const std::exception& error) {
    state.SkipWithError(("cannot write the large export (set QM_BENCH_LARGE_MB lower?): " +
                         std::string(error.what()))
                            .c_str());
    for (auto _ : state) {
    }
    return;
  }
  uint64_t before = ResidentMemory();
  bool reset = ResetPeakResidentMemory();
  uint64_t size = 0;
  for (auto _ : state) {
    TAdvancedReader export_(file.Path());
    TTableReader& table = export_.Table(0);
    size = export_.Reader().FileSize();
    uint64_t sum = 0;
    for (uint64_t r = 0; r < table.RowCount(); ++r) {
      table.SetRow(r);
      sum += table.Row()->PayloadLength();
    }
    std::mt19937_64 random(1);
    for (int i = 0; i < 1000000; ++i) {
      table.SetRow(random() % table.RowCount());
      sum += table.Row()->PayloadLength();
    }
    benchmark::DoNotOptimize(sum);
  }
  uint64_t peak = reset ? PeakResidentMemory() : 0;
  state.counters["FileMB"] = static_cast<double>(size) / (1024 * 1024);
  state.counters["RSSBeforeMB"] = static_cast<double>(before) / (1024 * 1024);
  state.counters["PeakRSSMB"] = static_cast<double>(peak) / (1024 * 1024);
  state.counters["PeakGrowthMB"] =
      static_cast<double>(peak > before ? peak - before : 0) / (1024 * 1024);
  state.SetBytesProcessed(static_cast<int64_t>(size * state.iterations()));
}
BENCHMARK(BM_ResidentMemoryLargeFile)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace Quillomar
