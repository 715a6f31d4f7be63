// Speed of the exporter against the least work a program could do to read the
// same rows: PostgreSQL's binary COPY of the source query read through libpq,
// and a bare sqlite3_step loop reading every column. Each baseline runs just
// before its export, which reports its throughput as a share of the
// baseline's (VsBaseline: 1 is as fast). Also the resident memory of
// exporting 1M and 10M rows, which the bounded output buffer keeps flat.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "db/site_schema.h"
#include "db/sql/connect_id.h"
#include "db/sql/session.h"
#include "jobs/exporter.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

// Rows of each timed pass. The SQLite table holds ten times as many so that the memory benchmark
// can export 10M rows; the PostgreSQL table holds only this many.
constexpr int64_t kRows = 1'000'000;
// The placeholder is replaced with a literal count by SourceFor before the exporter sees the
// query, so the same text also serves the raw SQLite read and the COPY.
constexpr const char* kSourceSql =
    "SELECT id, a, f, n, s1, s2, d, b, g, m FROM export_rows WHERE id <= {QM:Constant} ORDER BY "
    "id";

std::string SourceFor(int64_t rows) {
  std::string sql = kSourceSql;
  // 13 is the length of "{QM:Constant}"; SourceFor(1000000) gives "... WHERE id <= 1000000 ORDER
  // BY id". If the placeholder were absent, find would return npos and replace would throw
  // std::out_of_range.
  sql.replace(sql.find("{QM:Constant}"), 13, std::to_string(rows));
  return sql;
}

// /proc/self/status gives these fields in kB, and atof stops at the " kB" suffix, so dividing by
// 1024 gives megabytes. rfind(field, 0) == 0 is a prefix test. The result is 0 when the field is
// not found.
double MegabytesOf(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0;
}

// Fills the table with ids 1 to `rows` through a recursive CTE, every column derived from i; d
// walks through one day of seconds (i % 86400), so dates repeat after 86400 rows.
std::string SQLiteTable(int64_t rows) {
  return "CREATE TABLE export_rows (id INTEGER PRIMARY KEY, a BIGINT, f DOUBLE PRECISION, n "
         "NUMERIC(12,2), s1 VARCHAR(20), s2 VARCHAR(40), d DATETIME, b BIGINT, g DOUBLE "
         "PRECISION, m NUMERIC(18,4));"
         "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " +
         std::to_string(rows) +
         ") INSERT INTO export_rows SELECT i, i * 7, i * 0.5, round(i * 1.25, 2), 'name ' || i, "
         "'a longer description ' || i, strftime('%Y-%m-%d %H:%M:%S', '2024-01-01', '+' || (i % "
         "86400) || ' seconds'), -i, i / 3.0, i * 0.0001 FROM r";
}

// Built once by Sites(): a temporary folder holding the SQLite site and its home folder, and
// optionally a PostgreSQL schema of its own.
struct TBenchSites {
  std::string folder;
  std::string sqliteSid;
  std::string sqlitePath;
  std::string pgServer;
  std::string pgSid;
  std::string pgSchema;

  TBenchSites() {
    char pattern[] = "/tmp/qm-export-bench-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place; without a folder no benchmark can run, hence the
    // abort.
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    sqlitePath = folder + "/site.db";
    sqliteSid = "sqlite:" + sqlitePath;
    CreateSQLiteDatabase(sqliteSid);
    TDbSession session;
    session.Connect("", "", sqliteSid);
    // Emitent 12, filial 3 and version 5.12.0 match the home directory, descriptor and meta file
    // that ExportRows uses.
    InstallSiteSchema(session, 12, 3, "5.12.0");
    session.ExecuteScript(SQLiteTable(10 * kRows));
    session.Commit();
    const char* server = std::getenv("QUILLOMAR_TEST_PG");
    // Without the variable, pgServer stays empty: NeedPostgreSQL then skips the PostgreSQL
    // benchmarks and the destructor drops nothing.
    if (server == nullptr || *server == '\0') return;
    pgServer = server;
    // The process id in the schema name keeps concurrent runs on one server apart.
    pgSchema = "qm_export_bench_" + std::to_string(getpid());
    // The options keyword makes unqualified names resolve in the benchmark schema for every
    // connection made with pgSid.
    pgSid = pgServer + " options='-c search_path=" + pgSchema + "'";
    // The schema is created over the plain server connection, because pgSid's search path names a
    // schema that does not exist yet.
    session.Connect("", "", pgServer);
    session.ExecuteScript("CREATE SCHEMA " + pgSchema);
    session.Commit();
    session.Connect("", "", pgSid);
    InstallSiteSchema(session, 12, 3, "5.12.0");
    // PostgreSQL gets only kRows rows; g is rounded to 10 decimals so that it is a NUMERIC of
    // bounded size.
    session.ExecuteScript(
        "CREATE TABLE export_rows (id BIGINT PRIMARY KEY, a BIGINT, f DOUBLE PRECISION, n "
        "NUMERIC(12,2), s1 VARCHAR(20), s2 VARCHAR(40), d TIMESTAMP(0), b BIGINT, g NUMERIC, m "
        "NUMERIC(18,4));"
        "INSERT INTO export_rows SELECT i, i * 7, i * 0.5, round(i * 1.25, 2), 'name ' || i, "
        "'a longer description ' || i, TIMESTAMP '2024-01-01' + (i % 86400) * INTERVAL '1 "
        "second', -i, round(i / 3.0, 10), i * 0.0001 FROM generate_series(1, " +
        std::to_string(kRows) + ") AS i; ANALYZE export_rows");
    session.Commit();
  }
  // Runs at static destruction; cleanup failures are ignored because nothing can report them then.
  ~TBenchSites() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    if (pgServer.empty()) return;
    try {
      TDbSession session;
      session.Connect("", "", pgServer);
      session.ExecuteScript("DROP SCHEMA " + pgSchema + " CASCADE");
      session.Commit();
    } catch (...) {
    }
  }
};

// Wall seconds of one pass of the last baseline run, for the export after it.
double baselineSeconds = 0;

double SecondsSince(uint64_t startMicros) {
  return static_cast<double>(TEnv::Current().NowMicros() - startMicros) / 1e6;
}

// The function-local static builds the sites on first call, which each benchmark makes before its
// timed loop.
TBenchSites& Sites() {
  static TBenchSites sites;
  return sites;
}

// One full export of `rows` rows of the ten columns; returns the file's size.
uint64_t ExportRows(const std::string& sid, int64_t rows) {
  // Every call builds a fresh profile, home directory, parameter list and server-side exporter
  // with the same export id.
  TProfile profile;
  profile.Database.SID = sid;
  THomeDirConfig homeDir;
  homeDir.EmitentID = 12;
  homeDir.FilialID = 3;
  homeDir.Path = Sites().folder + "/home";
  ForceDirectories(homeDir.WorkFolder());
  ForceDirectories(homeDir.PendingFolder());
  std::string metaPath = Sites().folder + "/meta.met";
  // The meta file is written only once, so later passes read identical bytes.
  if (!FileExists(metaPath)) {
    TMetaConfig meta;
    meta.VersionControl.OC.Version = "5.12.0";
    WriteWholeFile(metaPath, meta.SaveToString());
  }
  TExportParams params;
  TTableParams& table = params.Tables.Add();
  table.Target = "EXPORT_ROWS";
  table.Source = SourceFor(rows);
  // One field per source column, in the query's order: dates as DATETIME, the two texts as STRING,
  // everything else NUMBER.
  const std::pair<const char*, TFieldType> fields[] = {
      {"ID", TFieldType::NUMBER},  {"A", TFieldType::NUMBER},  {"F", TFieldType::NUMBER},
      {"N", TFieldType::NUMBER},   {"S1", TFieldType::STRING}, {"S2", TFieldType::STRING},
      {"D", TFieldType::DATETIME}, {"B", TFieldType::NUMBER},  {"G", TFieldType::NUMBER},
      {"M", TFieldType::NUMBER}};
  for (const auto& [name, type] : fields) {
    TFieldParams& field = table.Fields.Add();
    field.FieldName = name;
    field.FieldType = type;
  }
  TExportFile descriptor;
  descriptor.ExportID = "0123456789ABCDEF0123456789ABCDEF";
  descriptor.EmitentID = 12;
  descriptor.FilialID = 3;
  TExporter exporter(profile, TExportSide::SERVER);
  exporter.Export(descriptor, metaPath, homeDir, params);
  // A registered server export ends in the pending folder, so the size is read there.
  return std::filesystem::file_size(JoinPath(homeDir.PendingFolder(), descriptor.DataFileName()));
}

// Runs the export's passes and reports its throughput against the baseline's.
void MeasureExport(benchmark::State& state, const std::string& sid) {
  // Only the export call is timed; the throughput share is baselineSeconds / perPass, e.g. a 2 s
  // baseline and a 4 s export give VsBaseline 0.5. It is set only when a baseline ran before.
  double seconds = 0;
  for (auto _ : state) {
    uint64_t start = TEnv::Current().NowMicros();
    benchmark::DoNotOptimize(ExportRows(sid, kRows));
    seconds += SecondsSince(start);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  double perPass = seconds / static_cast<double>(state.iterations());
  if (baselineSeconds > 0) state.counters["VsBaseline"] = baselineSeconds / perPass;
}

void BM_Export_SQLite(benchmark::State& state) {
  Sites();  // the tables are made before the clock runs
  MeasureExport(state, Sites().sqliteSid);
}

void BM_Read_SQLite_Raw(benchmark::State& state) {
  // Cleared first so that a failed or skipped baseline does not leave an older value for the
  // export after it.
  baselineSeconds = 0;
  sqlite3* db = nullptr;
  sqlite3_open_v2(Sites().sqlitePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::string sql = SourceFor(kRows);
  // Prepared once outside the loop; sqlite3_reset rewinds it for each pass.
  sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  double seconds = 0;
  for (auto _ : state) {
    uint64_t start = TEnv::Current().NowMicros();
    int64_t integers = 0;
    double floats = 0;
    size_t texts = 0;
    int64_t rows = 0;
    // Each column is read through its native accessor (integers for id, a and b; doubles for f, n,
    // g and m) so that SQLite does the conversions a reader of these rows would pay for.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      integers += sqlite3_column_int64(stmt, 0) + sqlite3_column_int64(stmt, 1) +
                  sqlite3_column_int64(stmt, 7);
      floats += sqlite3_column_double(stmt, 2) + sqlite3_column_double(stmt, 3) +
                sqlite3_column_double(stmt, 8) + sqlite3_column_double(stmt, 9);
      for (int c : {4, 5, 6}) {
        // The text is fetched before its byte count so that the count is that of the text form.
        sqlite3_column_text(stmt, c);
        texts += static_cast<size_t>(sqlite3_column_bytes(stmt, c));
      }
      ++rows;
    }
    sqlite3_reset(stmt);
    // Guards against a baseline that looks fast because it read fewer rows than the export.
    if (rows != kRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(integers + floats + static_cast<double>(texts));
    seconds += SecondsSince(start);
  }
  // Seconds of one pass, read by the export benchmark registered after this one.
  baselineSeconds = seconds / static_cast<double>(state.iterations());
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}

bool NeedPostgreSQL(benchmark::State& state) {
  if (!Sites().pgServer.empty()) return true;
  state.SkipWithError("QUILLOMAR_TEST_PG is not set: run through scripts/with-test-services");
  return false;
}

void BM_Export_PostgreSQL(benchmark::State& state) {
  if (!NeedPostgreSQL(state)) return;
  MeasureExport(state, Sites().pgSid);
}

void BM_Copy_PostgreSQL_Binary(benchmark::State& state) {
  if (!NeedPostgreSQL(state)) return;
  // Connects with pgSid so that the COPY sees the benchmark schema through its search path.
  PGconn* connection = PQconnectdb(Sites().pgSid.c_str());
  std::string copy = "COPY (" + SourceFor(kRows) + ") TO STDOUT (FORMAT binary)";
  baselineSeconds = 0;
  double seconds = 0;
  for (auto _ : state) {
    uint64_t start = TEnv::Current().NowMicros();
    PGresult* started = PQexec(connection, copy.c_str());
    if (PQresultStatus(started) != PGRES_COPY_OUT) state.SkipWithError(PQerrorMessage(connection));
    PQclear(started);
    size_t bytes = 0;
    char* buffer = nullptr;
    int got;
    // With async 0, PQgetCopyData blocks and returns each row's byte count, then -1 at the end (or
    // -2 on error); every buffer it hands out is freed with PQfreemem.
    while ((got = PQgetCopyData(connection, &buffer, 0)) > 0) {
      bytes += static_cast<size_t>(got);
      PQfreemem(buffer);
    }
    // After the copy ends, the final command result must be collected before the connection can
    // run the next pass's COPY.
    PQclear(PQgetResult(connection));
    benchmark::DoNotOptimize(bytes);
    seconds += SecondsSince(start);
  }
  baselineSeconds = seconds / static_cast<double>(state.iterations());
  PQfinish(connection);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Resident memory after one export of 1M and of 10M rows (SQLite), and the
// peak of the process so far.
void BM_Export_Memory_SQLite(benchmark::State& state) {
  // The Arg: kRows or 10 * kRows, both within the SQLite table's rows.
  int64_t rows = state.range(0);
  for (auto _ : state) benchmark::DoNotOptimize(ExportRows(Sites().sqliteSid, rows));
  // VmRSS is the current resident set, VmHWM the process's highest so far; both are read after the
  // export, outside the loop.
  state.counters["ResidentMB"] = MegabytesOf("VmRSS:");
  state.counters["PeakMB"] = MegabytesOf("VmHWM:");
  state.SetItemsProcessed(state.iterations() * rows);
}

// Each baseline first: its export reports the ratio to it.
BENCHMARK(BM_Read_SQLite_Raw)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Export_SQLite)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Copy_PostgreSQL_Binary)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Export_PostgreSQL)->Unit(benchmark::kMillisecond)->Iterations(2);
// One pass per size, since each export of 10M rows is long and the memory counters need only one.
BENCHMARK(BM_Export_Memory_SQLite)
    ->Arg(kRows)
    ->Arg(10 * kRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace Quillomar
