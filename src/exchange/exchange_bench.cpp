// One exchange of 1M changed T_PAYMENT rows from a SQLite client to a
// PostgreSQL server, and 1M rows back, through the test ProFTPD: rows per
// second end to end per direction, and where the time goes. Run through
// scripts/with-test-services (scripts/run-benchmarks does).
//
// Where the time goes is read from the cycles' own log: every log event
// marks the start of what the cycle does next, so the wall time from one
// event to the next is charged to the stage that event opens (the exporter's
// and importer's events to export and import, the FTP events to transfer,
// "Checking the signatures" to verification, which includes the private copy
// of the set, the time after the outbox is queued or responses are published
// up to the next event to signing). Whatever no event names (registry work,
// folders, queueing) is shown as "other", so the shares add up to 100%.
// QUILLOMAR_BENCH_ROWS changes the row count; QUILLOMAR_BENCH_LOG=1 prints
// the timed events.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "exchange/automatic_merge.h"
#include "exchange/exchange_sites_for_tests.h"
#include "platform/env.h"

namespace Quillomar {
namespace {

using Testing::TExchangeSites;
using Testing::TPostgreSQLTestDatabase;

enum TStage { EXPORT, SIGNING, TRANSFER, VERIFICATION, IMPORT, OTHER, STAGE_COUNT };
constexpr const char* kStageNames[STAGE_COUNT] = {"export",       "signing", "transfer",
                                                  "verification", "import",  "other"};

int64_t BenchRows() {
  const char* rows = std::getenv("QUILLOMAR_BENCH_ROWS");
  return rows != nullptr && *rows != '\0' ? std::atoll(rows) : 1'000'000;
}

bool PrintEvents() {
  const char* log = std::getenv("QUILLOMAR_BENCH_LOG");
  return log != nullptr && std::strcmp(log, "1") == 0;
}

double PeakMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The stage that a log event opens.
TStage StageOpenedBy(const std::string& source, const std::string& text) {
  if (source == "Exporter") return EXPORT;
  if (source == "Importer") return IMPORT;
  if (source == "FTP") return TRANSFER;
  if (Contains(text, "Checking the signatures")) return VERIFICATION;
  if (Contains(text, "Applying export")) return IMPORT;
  if (Contains(text, "Making the next export")) return EXPORT;
  if (Contains(text, "export(s) queued") || Contains(text, "Publishing the pending responses"))
    return SIGNING;
  return OTHER;
}

// The wall time of one direction, split by stage.
class TStageClock {
 public:
  explicit TStageClock(bool print) : print_(print) {}

  void Start() {
    start_ = last_ = Now();
    current_ = OTHER;
  }
  void Event(const std::string& source, const std::string& text) {
    Close();
    current_ = StageOpenedBy(source, text);
    if (print_)
      std::printf("%10.3f  %-12s %s: %s\n", static_cast<double>(last_ - start_) / 1e6,
                  kStageNames[current_], source.c_str(), text.c_str());
  }
  void Stop() {
    Close();
    current_ = OTHER;
  }

  TWorkerLogEvent Handler() {
    return [this](TWorker&, TLoggingLevel, const std::string& source, const std::string& text,
                  const THomeDirConfig*) { Event(source, text); };
  }

  double Seconds(TStage stage) const { return static_cast<double>(micros_[stage]) / 1e6; }
  double Total() const {
    uint64_t total = 0;
    for (uint64_t micros : micros_) total += micros;
    return static_cast<double>(total) / 1e6;
  }

 private:
  static uint64_t Now() { return TEnv::Current().NowMicros(); }
  void Close() {
    uint64_t now = Now();
    micros_[current_] += now - last_;
    last_ = now;
  }

  bool print_;
  uint64_t start_ = 0, last_ = 0;
  TStage current_ = OTHER;
  std::array<uint64_t, STAGE_COUNT> micros_{};
};

constexpr int64_t kClientFirstID = 10'000'001;
constexpr int64_t kServerFirstID = 20'000'001;

std::string ClientPayments(int64_t rows) {
  return "INSERT INTO \"T_PAYMENT\" (\"ID\", \"ACCOUNT_ID\", \"AMOUNT\", \"PAID_ON\", "
         "\"PURPOSE\", \"REFERENCE\") "
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
         std::to_string(rows) + ") SELECT " + std::to_string(kClientFirstID) +
         " + i, 1 + i % 3, (i % 100000) / 100.0 + 0.25, "
         "datetime('2024-01-01 00:00:00', '+' || (i % 86400) || ' seconds'), "
         "'payment ' || i, 123456789012345678 + i FROM n";
}

// Rows [from, to) of the server's changes. PostgreSQL numbers each change by
// updating the one counter row, which costs more the more often one
// transaction has updated it already, so the changes come in many
// transactions, as an application's do.
constexpr int64_t kServerRowsPerTransaction = 1000;

std::string ServerPayments(int64_t from, int64_t to) {
  return "INSERT INTO \"T_PAYMENT\" (\"ID\", \"ACCOUNT_ID\", \"AMOUNT\", \"PAID_ON\", "
         "\"PURPOSE\", \"REFERENCE\") SELECT " +
         std::to_string(kServerFirstID) +
         " + i, 1 + i % 3, (i % 100000) / 100.0 + 0.25, "
         "TIMESTAMP '2024-01-01 00:00:00' + (i % 86400) * INTERVAL '1 second', "
         "'payment ' || i, 123456789012345678 + i FROM generate_series(" +
         std::to_string(from) + ", " + std::to_string(to - 1) + ") AS i";
}

std::string CountOf(int64_t first, int64_t rows) {
  return "SELECT COUNT(*) FROM \"T_PAYMENT\" WHERE \"ID\" >= " + std::to_string(first) +
         " AND \"ID\" < " + std::to_string(first + rows);
}

class TBenchExchange {
 public:
  TBenchExchange() { sites_.Merge = MergeAutomatically; }

  void RunClient(TWorkerLogEvent log, TClientCycleMode mode = TClientCycleMode::ORDINARY) {
    TClientReplication client(sites_.Client);
    client.Merge = sites_.Merge;
    client.Events.OnLog = std::move(log);
    bool correctionNeeded = false;
    client.Execute(mode, 0, kLowerSentinelDate, kUpperSentinelDate, correctionNeeded);
    if (correctionNeeded) throw std::runtime_error("The server asked for a correction");
  }
  void RunServer(TWorkerLogEvent log) {
    TServerReplication server(sites_.Server);
    server.Events.OnLog = std::move(log);
    server.Execute();
  }

  // The chain as a site starts it, then the server's answer to the client's
  // first incremental export, so the next client cycle exports at once.
  void StartChain() {
    RunClient({}, TClientCycleMode::AUTOMATIC_CORRECTION);
    RunServer({});
    RunClient({});
    RunServer({});
    RunClient({});
    RunServer({});
  }

  TExchangeSites<TPostgreSQLTestDatabase> sites_;
};

void Report(const char* direction, int64_t rows, const TStageClock& clock, benchmark::State& state,
            const std::string& prefix) {
  double seconds = clock.Total();
  std::printf("%-18s %9lld rows %8.1f s %9.0f rows/s |", direction, static_cast<long long>(rows),
              seconds, static_cast<double>(rows) / seconds);
  for (int s = 0; s < STAGE_COUNT; ++s) {
    double share = clock.Seconds(static_cast<TStage>(s)) / seconds * 100.0;
    std::printf(" %s %.1f%%", kStageNames[s], share);
    state.counters[prefix + kStageNames[s] + "%"] = share;
  }
  std::printf("\n");
  state.counters[prefix + "rows/s"] = static_cast<double>(rows) / seconds;
}

void BM_ExchangeOfChangedRows(benchmark::State& state) {
  if (!Testing::TestFtpServerAvailable() || Testing::EnvironmentText("QUILLOMAR_TEST_PG").empty()) {
    state.SkipWithError("no test services (run through scripts/with-test-services)");
    return;
  }
  const int64_t rows = BenchRows();
  const bool print = PrintEvents();
  for (auto _ : state) {
    TBenchExchange bench;
    TExchangeSites<TPostgreSQLTestDatabase>& sites = bench.sites_;
    bench.StartChain();

    // Client to server: the client's cycle exports, signs and uploads; the
    // server's verifies, imports and makes its (empty) reply.
    sites.ChangeClient(ClientPayments(rows));
    TStageClock up(print);
    up.Start();
    bench.RunClient(up.Handler());
    bench.RunServer(up.Handler());
    up.Stop();
    if (sites.ServerValue(CountOf(kClientFirstID, rows)) != std::to_string(rows)) {
      state.SkipWithError("the server did not receive every client row");
      return;
    }

    // Server to client: the client confirms and sends its next (empty)
    // export; the server's cycle answers it with its own changes, signed and
    // published; the client's downloads, verifies and imports them.
    bench.RunClient({});
    for (int64_t from = 0; from < rows; from += kServerRowsPerTransaction)
      sites.ChangeServer(ServerPayments(from, std::min(rows, from + kServerRowsPerTransaction)));
    TStageClock down(print);
    down.Start();
    bench.RunServer(down.Handler());
    bench.RunClient(down.Handler());
    down.Stop();
    if (sites.ClientValue(CountOf(kServerFirstID, rows)) != std::to_string(rows)) {
      state.SkipWithError("the client did not receive every server row");
      return;
    }

    Report("client -> server", rows, up, state, "up ");
    Report("server -> client", rows, down, state, "down ");
    double total = up.Total() + down.Total();
    std::printf("%-18s %9lld rows %8.1f s %9.0f rows/s | peak resident %.0f MB\n", "both ways",
                static_cast<long long>(2 * rows), total, static_cast<double>(2 * rows) / total,
                PeakMegabytes());
    state.counters["rows/s"] = static_cast<double>(2 * rows) / total;
    state.counters["peak MB"] = PeakMegabytes();
  }
}

BENCHMARK(BM_ExchangeOfChangedRows)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace Quillomar
