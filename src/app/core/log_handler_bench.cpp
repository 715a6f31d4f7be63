#include <benchmark/benchmark.h>

#include <string>

#include "app/core/log_handler.h"
#include "app/core/log_sink.h"
#include "platform/date_time.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

// Entries of a typical length through the buffer, flushes included.
void BM_WriteEntry(benchmark::State& state) {
  TTestFolder folder;
  TLogHandler handler;
  handler.SetLogDirectory(folder.Path());
  const std::string entry(static_cast<size_t>(state.range(0)) - 1, 'x');
  const std::string line = entry + "\n";
  const double day = EncodeDate(2024, 5, 1) + 0.5;
  for (auto _ : state) handler.WriteEntry(day, line);
  handler.Flush();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
// Fixed counts keep the files the run leaves behind in /tmp small (20 and 50 MB).
BENCHMARK(BM_WriteEntry)->Arg(100)->Iterations(200000);
BENCHMARK(BM_WriteEntry)->Arg(1000)->Iterations(50000);

// A worker's message through the sink: file entry, screen line and log box.
void BM_SinkMessage(benchmark::State& state) {
  TTestFolder folder;
  TLogHandler handler;
  handler.SetLogDirectory(folder.Path());
  TLogSink sink(handler, [] { return EncodeDate(2024, 5, 1) + 0.5; });
  THomeDirConfig home;
  home.Path = "/srv/exchange/client";
  for (auto _ : state)
    sink.Message(TLoggingLevel::INFO, TLoggingLevel::INFO, &home, "Bench",
                 "Imported table CLIENTS: 1000 rows");
  handler.Flush();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_SinkMessage);

}  // namespace
}  // namespace Quillomar
