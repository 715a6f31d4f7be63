// Writing 1M rows of ten mixed columns through TTableWriter, beside a plain
// buffered write() of the same record bytes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "container/bench_files_for_tests.h"
#include "platform/file_handle.h"

namespace Quillomar {
namespace {

constexpr uint64_t kRows = 1000000;

// Each iteration builds a fresh writer with one sample table and runs the full call sequence. The
// ids are encoded before the loop, so number encoding is not timed.
void BM_TableWriter_1MRows(benchmark::State& state) {
  std::string path = Bench::BenchFile("writer.dat");
  std::vector<Bench::TSampleValues> pool = Bench::SamplePool();
  std::vector<TOraNumber> ids(kRows);
  for (uint64_t r = 0; r < kRows; ++r) ids[r] = EncodeNumber(static_cast<int64_t>(r));
  uint64_t bytes = 0;
  for (auto _ : state) {
    TTableWriter writer(path);
    // The table is pushed directly rather than through AddTable, so TableCount is set by hand to
    // pass WriteFileHeader's check.
    writer.FileHeader.Tables.push_back(Bench::SampleTable());
    writer.FileHeader.TableCount = 1;
    writer.Open();
    writer.WriteFileHeader();
    writer.WriteTableHeaders();
    writer.BeginTable(0);
    TRowDataHandler row(Bench::SampleRowCapacity());
    for (uint64_t r = 0; r < kRows; ++r) {
      Bench::FillSampleRow(row, pool[r % pool.size()], ids[r]);
      writer.WriteRow(row);
      // The caller counts the rows; the second WriteTableHeaders would throw if this count
      // disagreed with the rows written.
      ++writer.FileHeader.Tables[0].RowCount;
    }
    writer.Flush();
    writer.WriteTableHeaders();
    writer.Close();
    // Reading the file size and removing the file are kept out of the timing; the size from the
    // last iteration gives the bytes processed.
    state.PauseTiming();
    bytes = TFileHandle::OpenForReading(path).Size();
    std::remove(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.SetItemsProcessed(static_cast<int64_t>(kRows * state.iterations()));
}
BENCHMARK(BM_TableWriter_1MRows)->Unit(benchmark::kMillisecond)->MinTime(2);

// The same records, already encoded, copied into a 128 KiB buffer and written.
void BM_PlainBufferedWrite_SameBytes(benchmark::State& state) {
  std::string path = Bench::BenchFile("plain.dat");
  std::vector<Bench::TSampleValues> pool = Bench::SamplePool();
  std::string records;
  std::vector<size_t> starts;
  TRowDataHandler row(Bench::SampleRowCapacity());
  // Every record is encoded once up front. starts holds each record's offset plus a final end
  // offset, so record r spans starts[r] to starts[r+1].
  for (uint64_t r = 0; r < kRows; ++r) {
    Bench::FillSampleRow(row, pool[r % pool.size()], EncodeNumber(static_cast<int64_t>(r)));
    starts.push_back(records.size());
    // The 3-byte row header followed by the payload, the same bytes the writer copies.
    records.append(reinterpret_cast<const char*>(row.Record()), 3);
    records.append(reinterpret_cast<const char*>(row.Payload()), row.PayloadLength());
  }
  starts.push_back(records.size());
  // A zeroed header area sized as one 90-byte file header, one 82-byte table header and ten
  // 70-byte field headers.
  std::string head(90 + 82 + 70 * 10, '\0');
  std::vector<char> buffer(TTableWriter::kBufferSize);
  for (auto _ : state) {
    TFileHandle file = TFileHandle::OpenForWriting(path, true);
    file.Write(head.data(), head.size());
    size_t used = 0;
    for (uint64_t r = 0; r < kRows; ++r) {
      size_t size = starts[r + 1] - starts[r];
      // The same rule the writer keeps: flush before a record that would overflow the buffer.
      if (used + size > buffer.size()) {
        file.Write(buffer.data(), used);
        used = 0;
      }
      std::memcpy(buffer.data() + used, records.data() + starts[r], size);
      used += size;
    }
    file.Write(buffer.data(), used);
    // Rewrites everything after the file header, as the writer's second WriteTableHeaders does.
    file.Seek(90);
    file.Write(head.data(), head.size() - 90);
    file.Close();
    state.PauseTiming();
    std::remove(path.c_str());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(
      static_cast<int64_t>((records.size() + head.size()) * state.iterations()));
  state.SetItemsProcessed(static_cast<int64_t>(kRows * state.iterations()));
}
BENCHMARK(BM_PlainBufferedWrite_SameBytes)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
}  // namespace Quillomar
