// Speed of the importer: 1M upsert rows of ten mixed columns applied to
// PostgreSQL, against COPY FROM of the same rows into the same table (the
// least work a program could do to load them; VsCopy: 1 is as fast), and to
// SQLite; and the resident memory after importing 1M and 3M rows, which the
// row lists keep flat.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "container/oracle_number.h"
#include "container/table_writer.h"
#include "db/site_schema.h"
#include "db/sql/connect_id.h"
#include "db/sql/session.h"
#include "jobs/export_macros.h"
#include "jobs/importer.h"
#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/guid.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

// Rows per pass for the throughput benchmarks, so COPY and both imports load the same count and
// their RowsPerSecond compare directly; the memory benchmark uses it and three times it as its
// arguments.
constexpr int64_t kRows = 1'000'000;
// Written into the export header and into the home directory alike, so the importer's check that
// the file was made for this site's client passes.
const std::string kClientGUID = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

// Reads the Linux status file line by line and takes the first line that starts with `field`
// (rfind at position 0 is a prefix test); atof skips the spaces after the label and stops at "
// kB", so "VmRSS:   204800 kB" gives 200. Returns 0 when the file or the field is missing.
double MegabytesOf(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
  return 0;
}

// Uses the same TEnv clock the importer reads; a start of 1,000,000 µs read again at 3,500,000 µs
// gives 2.5 seconds.
double SecondsSince(uint64_t startMicros) {
  return static_cast<double>(TEnv::Current().NowMicros() - startMicros) / 1e6;
}

// The two backends differ only in the date column: TIMESTAMP(0) keeps whole seconds on PostgreSQL,
// and DATETIME is used for SQLite.
std::string TableSql(bool pg) {
  // Upper-case names, quoted, as the importer writes them.
  return std::string(
             "CREATE TABLE \"IMPORT_ROWS\" (\"ID\" BIGINT PRIMARY KEY, \"A\" BIGINT, \"F\" "
             "NUMERIC, \"N\" NUMERIC(12,2), \"S1\" VARCHAR(20), \"S2\" VARCHAR(40), \"D\" ") +
         (pg ? "TIMESTAMP(0)" : "DATETIME") + ", \"B\" BIGINT, \"G\" NUMERIC, \"M\" NUMERIC(18,4))";
}

// The values of row i as text, for the file and for COPY alike.
struct TRowText {
  std::string Values[10];
  double Day = 0;
};

// Every value depends only on i, so the export file and the COPY stream carry the same data. For i
// = 3: ID "3", A "21", F "1.5", N "3.13" (375/100 is 3, then 10 + 3), B "-3", G "1.3333333333", M
// "3.0001", and a time 3 seconds into the fixed day, since i % 86400 counts seconds within a day.
void RowText(int64_t i, TRowText& row) {
  row.Values[0] = std::to_string(i);
  row.Values[1] = std::to_string(i * 7);
  row.Values[2] = std::to_string(i / 2) + (i % 2 ? ".5" : "");
  row.Values[3] = std::to_string(i * 125 / 100) + "." + std::to_string(10 + i % 90);
  row.Values[4] = "name " + std::to_string(i);
  row.Values[5] = "a longer description " + std::to_string(i);
  row.Day = EncodeDate(2024, 1, 1) + static_cast<double>(i % 86400) / 86400.0;
  row.Values[6] = MacroDateTimeText(row.Day);
  row.Values[7] = std::to_string(-i);
  row.Values[8] = std::to_string(i / 3) + ".3333333333";
  row.Values[9] = std::to_string(i) + ".0001";
}

// An export of `rows` rows of IMPORT_ROWS, all present (kind 0).
void WriteExport(const std::string& path, int64_t rows) {
  // Issuer 12 and filial 3 match the bench home directory and the installed site schema, so the
  // rows pass the importer's site checks.
  TTableWriter writer(path);
  writer.FileHeader.EmitentID = 12;
  writer.FileHeader.FilialID = 3;
  writer.FileHeader.ClientGUID = ParseGUID(kClientGUID);
  writer.AddTable("IMPORT_ROWS", "");
  // The order of this array is the column order of TableSql and the index into TRowText::Values;
  // the storage type picks how each value is written below.
  const std::pair<const char*, uint8_t> fields[] = {
      {"ID", kStorageNumber}, {"A", kStorageNumber}, {"F", kStorageNumber},   {"N", kStorageNumber},
      {"S1", kStorageText},   {"S2", kStorageText},  {"D", kStorageDateTime}, {"B", kStorageNumber},
      {"G", kStorageNumber},  {"M", kStorageNumber}};
  for (const auto& [name, storage] : fields) {
    TFieldHeader& field = writer.AddField(0, name, "");
    field.StorageType = storage;
    field.FieldSize = storage == kStorageNumber ? 22 : 40;
    // ID is the only key field, so the importer upserts by it.
    field.IsKey = std::strcmp(name, "ID") == 0 ? 1 : 0;
  }
  writer.Open();
  writer.WriteFileHeader();
  writer.WriteTableHeaders();
  writer.BeginTable(0);
  // One row buffer serves every row; Reset clears it before each row is built.
  TRowDataHandler row(4096);
  TRowText text;
  for (int64_t i = 1; i <= rows; ++i) {
    RowText(i, text);
    row.Reset();
    row.SetKind(kRowInsert);
    // Numbers are encoded from their text, texts go through the writer, and the one date column
    // comes from Day rather than from its text.
    for (int f = 0; f < 10; ++f) {
      if (fields[f].second == kStorageNumber)
        row.WriteNumber(EncodeNumber(text.Values[f]));
      else if (fields[f].second == kStorageText)
        writer.WriteText(row, static_cast<size_t>(f), text.Values[f]);
      else
        row.WriteDateTime(text.Day);
    }
    writer.WriteRow(row);
  }
  // The row count is known only once all rows are written, so the table headers are written a
  // second time with RowCount set.
  writer.Flush();
  writer.FileHeader.Tables[0].RowCount = static_cast<uint64_t>(rows);
  writer.WriteTableHeaders();
  writer.Close();
}

// Per-process fixture: a temporary folder holding the home directory and the SQLite site, plus,
// when a PostgreSQL server is given, a schema of its own on that server.
struct TBenchSites {
  std::string folder;
  std::string sqliteSid;
  std::string pgServer;
  std::string pgSid;
  std::string pgSchema;
  THomeDirConfig homeDir;

  TBenchSites() {
    // mkdtemp replaces the X's with a unique suffix and creates the folder; nothing can run
    // without it, hence the abort.
    char pattern[] = "/tmp/qm-import-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    homeDir.EmitentID = 12;
    homeDir.FilialID = 3;
    homeDir.ClientGUID = kClientGUID;
    homeDir.Path = folder + "/home";
    ForceDirectories(homeDir.InboxFolder());
    sqliteSid = "sqlite:" + folder + "/site.db";
    CreateSQLiteDatabase(sqliteSid);
    TDbSession session;
    session.Connect("", "", sqliteSid);
    InstallSiteSchema(session, 12, 3, "5.13.0");
    session.ExecuteScript(TableSql(false));
    session.Commit();
    // Without the variable the PostgreSQL members stay empty and NeedPostgreSQL skips those
    // benchmarks.
    const char* server = std::getenv("QUILLOMAR_TEST_PG");
    if (server == nullptr || *server == '\0') return;
    pgServer = server;
    // The schema name carries the process id so parallel runs do not share tables; the search_path
    // option makes every unqualified name resolve inside that schema.
    pgSchema = "qm_import_bench_" + std::to_string(getpid());
    pgSid = pgServer + " options='-c search_path=" + pgSchema + "'";
    session.Connect("", "", pgServer);
    session.ExecuteScript("CREATE SCHEMA " + pgSchema);
    session.Commit();
    session.Connect("", "", pgSid);
    InstallSiteSchema(session, 12, 3, "5.13.0");
    // copy_rows takes IMPORT_ROWS's columns, types and key, so COPY loads the same shape of table
    // that the importer fills.
    session.ExecuteScript(TableSql(true) +
                          "; CREATE TABLE copy_rows (LIKE \"IMPORT_ROWS\" INCLUDING ALL)");
    session.Commit();
  }
  // Cleanup errors are swallowed, so the destructor, run at exit, does not throw.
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

  // The export file of `rows` rows, made once per count.
  void Export(int64_t rows, TExportFile& descriptor) {
    // The numeric suffix gives each row count its own file name: 1,000,000 % 9000 is 1000, giving
    // 2000, and 3,000,000 % 9000 is 3000, giving 4000.
    descriptor.ExportID = "0123456789ABCDEF0123456789AB" + std::to_string(1000 + rows % 9000);
    descriptor.EmitentID = 12;
    descriptor.FilialID = 3;
    std::string path = JoinPath(homeDir.InboxFolder(), descriptor.DataFileName());
    // The file is written only when missing, so each count's export is made once per run and its
    // writing is never inside a timed part.
    if (!FileExists(path)) WriteExport(path, rows);
  }
};

// Built on first use, so the folder and databases exist only once a benchmark runs, and torn down
// at exit.
TBenchSites& Sites() {
  static TBenchSites sites;
  return sites;
}

// Wall seconds of one pass of the last COPY run, for the import after it.
double copySeconds = 0;

// Clears both the rows and the incoming registry, so each pass imports into an empty table with no
// earlier entry for the same export.
void EmptyTables(const std::string& sid) {
  TDbSession session;
  session.Connect("", "", sid);
  session.ExecuteScript("DELETE FROM \"IMPORT_ROWS\"; DELETE FROM qm_received_registry");
  session.Commit();
}

// A fresh profile and importer per pass, as a client of version 5.13.0 with default parameters, so
// no per-table SQL runs.
void ImportRows(const std::string& sid, int64_t rows) {
  TProfile profile;
  profile.Database.SID = sid;
  TExportFile descriptor;
  Sites().Export(rows, descriptor);
  TImporter importer(profile);
  TClientDiffParams params;
  importer.Import(descriptor, Sites().homeDir, "5.13.0", params);
}

// The export is made before the loop and the tables are emptied with timing paused, so only the
// import is timed. Wall time is summed by hand for the VsCopy ratio: COPY at 2 s a pass and the
// import at 8 s give 0.25.
void MeasureImport(benchmark::State& state, const std::string& sid, bool againstCopy) {
  TExportFile made;
  Sites().Export(kRows, made);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EmptyTables(sid);
    state.ResumeTiming();
    uint64_t start = TEnv::Current().NowMicros();
    ImportRows(sid, kRows);
    seconds += SecondsSince(start);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  double perPass = seconds / static_cast<double>(state.iterations());
  state.counters["RowsPerSecond"] = static_cast<double>(kRows) / perPass;
  // copySeconds is nonzero only when BM_CopyFrom_PostgreSQL ran earlier in this process.
  if (againstCopy && copySeconds > 0) state.counters["VsCopy"] = copySeconds / perPass;
}

bool NeedPostgreSQL(benchmark::State& state) {
  if (!Sites().pgServer.empty()) return true;
  state.SkipWithError("QUILLOMAR_TEST_PG is not set: run through scripts/with-test-services");
  return false;
}

void BM_CopyFrom_PostgreSQL(benchmark::State& state) {
  if (!NeedPostgreSQL(state)) return;
  // pgSid carries the search_path option, so copy_rows resolves in the bench schema.
  PGconn* connection = PQconnectdb(Sites().pgSid.c_str());
  copySeconds = 0;
  double seconds = 0;
  TRowText text;
  std::string line;
  for (auto _ : state) {
    state.PauseTiming();
    PQclear(PQexec(connection, "TRUNCATE copy_rows"));
    state.ResumeTiming();
    uint64_t start = TEnv::Current().NowMicros();
    // BEGIN and COMMIT fall inside the timed part, so COPY pays for its transaction as the import
    // pays for its commits.
    PQclear(PQexec(connection, "BEGIN"));
    PGresult* started = PQexec(connection, "COPY copy_rows FROM STDIN");
    if (PQresultStatus(started) != PGRES_COPY_IN) state.SkipWithError(PQerrorMessage(connection));
    PQclear(started);
    std::string buffer;
    for (int64_t i = 1; i <= kRows; ++i) {
      RowText(i, text);
      for (int f = 0; f < 10; ++f) {
        buffer += text.Values[f];
        buffer += f < 9 ? '\t' : '\n';
      }
      // Rows reach the server in chunks of a little over 64 KiB rather than one call per row.
      if (buffer.size() > 65536) {
        PQputCopyData(connection, buffer.data(), static_cast<int>(buffer.size()));
        buffer.clear();
      }
    }
    PQputCopyData(connection, buffer.data(), static_cast<int>(buffer.size()));
    // A null error message ends the copy normally; PQgetResult then returns the COPY command's own
    // result.
    PQputCopyEnd(connection, nullptr);
    PGresult* ended = PQgetResult(connection);
    if (PQresultStatus(ended) != PGRES_COMMAND_OK) state.SkipWithError(PQerrorMessage(connection));
    PQclear(ended);
    PQclear(PQexec(connection, "COMMIT"));
    seconds += SecondsSince(start);
  }
  // Kept per pass for BM_Import_PostgreSQL, which is registered after this benchmark.
  copySeconds = seconds / static_cast<double>(state.iterations());
  state.counters["RowsPerSecond"] = static_cast<double>(kRows) / copySeconds;
  PQfinish(connection);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Import_PostgreSQL(benchmark::State& state) {
  if (!NeedPostgreSQL(state)) return;
  MeasureImport(state, Sites().pgSid, true);
}

void BM_Import_SQLite(benchmark::State& state) {
  MeasureImport(state, Sites().sqliteSid, false);
}

// Resident memory after one import of 1M and of 3M rows (SQLite), and the
// peak of the process so far.
void BM_Import_Memory_SQLite(benchmark::State& state) {
  int64_t rows = state.range(0);
  TExportFile made;
  Sites().Export(rows, made);
  for (auto _ : state) {
    state.PauseTiming();
    EmptyTables(Sites().sqliteSid);
    state.ResumeTiming();
    ImportRows(Sites().sqliteSid, rows);
  }
  // VmRSS is the resident set now and VmHWM its peak since the process started, both in kB until
  // MegabytesOf converts them.
  state.counters["ResidentMB"] = MegabytesOf("VmRSS:");
  state.counters["PeakMB"] = MegabytesOf("VmHWM:");
  state.SetItemsProcessed(state.iterations() * rows);
}

// COPY first: the import after it reports the ratio to it.
BENCHMARK(BM_CopyFrom_PostgreSQL)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Import_PostgreSQL)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Import_SQLite)->Unit(benchmark::kMillisecond)->Iterations(2);
// One iteration per argument: each count is imported once, then memory is read.
BENCHMARK(BM_Import_Memory_SQLite)
    ->Arg(kRows)
    ->Arg(3 * kRows)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace Quillomar
