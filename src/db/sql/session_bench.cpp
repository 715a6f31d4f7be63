// Speed of the access layer against each backend's raw API doing the same
// work, and the client memory of a large PostgreSQL fetch.
//
// The raw readers convert values the way any caller would have to: where the
// API hands out text only (PostgreSQL, SQLite date-times) they use the same
// parsers as the layer, so the difference is what the layer adds.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "db/sql/connect_id.h"
#include "db/sql/conversions.h"
#include "db/sql/dialect.h"
#include "db/sql/statement.h"

namespace Quillomar {
namespace {

// Row count generated into fetch_rows on both backends; every fetch run checks against it and
// reports items as iterations times this.
constexpr int64_t kFetchRows = 1'000'000;
// Keys 0 to 99,999 are rewritten each round; once any round has filled them, later rounds take the
// conflict (update) path.
constexpr int64_t kUpsertRows = 100'000;
// Readers index columns in this order: integers at 0, 1 and 7, floats at 2 and 8, decimals at 3
// and 9, texts at 4 and 5, the date-time at 6.
constexpr const char* kFetchSql =
    "SELECT id, a, f, n, s1, s2, d, b, g, m FROM fetch_rows ORDER BY id";

// Resident memory of this process, from the kernel's account of it.
double ResidentMegabytes() {
  // The first two fields of statm are total and resident size in pages; if the read fails both
  // stay 0.
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  // Pages times page size in MiB, e.g. 25,600 resident pages of 4096 bytes gives 100.0.
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

// What a reader does with one row: every value converted, folded into a sum
// so that nothing is optimised away.
struct TChecksum {
  int64_t integers = 0;
  double floats = 0;
  size_t texts = 0;
  // Decimals arrive as text, so only their lengths count; the date-time d arrives as a double and
  // is summed with the floats.
  void Add(int64_t a, int64_t b, int64_t c, double f, double g, double d, const std::string& n,
           const std::string& m, const std::string& s1, const std::string& s2) {
    integers += a + b + c;
    floats += f + g + d;
    texts += n.size() + m.size() + s1.size() + s2.size();
  }
};

// ---------------------------------------------------------------- databases

struct TBenchDatabases {
  std::string sqlitePath;
  std::string sqliteSid;
  std::string pgServer;  // empty when no server is given
  std::string pgSid;
  std::string pgSchema;

  TBenchDatabases() {
    // mkdtemp rewrites the XXXXXX in place, so pattern then names the new directory; without that
    // directory nothing can run, hence the abort.
    char pattern[] = "/tmp/qm-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    sqlitePath = std::string(pattern) + "/bench.db";
    sqliteSid = "sqlite:" + sqlitePath;
    // The file is created before Connect because the session refuses a missing SQLite file.
    CreateSQLiteDatabase(sqliteSid);
    {
      TDbSession session;
      session.Connect("", "", sqliteSid);
      // A recursive CTE counts i from 1 to kFetchRows. The d text for i = 90,000 is 2024-01-01
      // plus 3,600 seconds plus 0 days, i.e. 01:00:00.000.
      session.ExecuteScript(
          "CREATE TABLE fetch_rows (id INTEGER PRIMARY KEY, a BIGINT, f DOUBLE PRECISION, n "
          "NUMERIC(12,2), "
          "s1 VARCHAR(20), s2 VARCHAR(40), d DATETIME, b BIGINT, g DOUBLE PRECISION, m "
          "NUMERIC(18,4));"
          "WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r WHERE i < " +
          std::to_string(kFetchRows) +
          ") INSERT INTO fetch_rows SELECT i, i * 7, i * 0.5, round(i * 1.25, 2), 'name ' || i, "
          "'a longer description ' || i, strftime('%Y-%m-%d %H:%M:%f', '2024-01-01', '+' || (i % "
          "86400) || "
          "' seconds', '+' || (i % 1000) || ' days'), -i, i / 3.0, i * 0.0001 FROM r;"
          "CREATE TABLE upsert_rows (id INTEGER PRIMARY KEY, a BIGINT, f DOUBLE PRECISION, s "
          "VARCHAR(40), "
          "d DATETIME)");
      // Needed because the session never commits by itself; without it the tables and rows are
      // lost when the session closes.
      session.Commit();
    }
    const char* server = std::getenv("QUILLOMAR_TEST_PG");
    // An unset or empty variable leaves pgServer empty, which NeedPostgreSQL treats as a reason to
    // skip.
    if (server == nullptr || *server == '\0') return;
    pgServer = server;
    // The schema name carries the process id, so two runs against one server do not share or drop
    // each other's tables.
    pgSchema = "qm_bench_" + std::to_string(getpid());
    // The options keyword makes every connection opened with pgSid look up unqualified table names
    // in the private schema.
    pgSid = pgServer + " options='-c search_path=" + pgSchema + "'";
    TDbSession session;
    session.Connect("", "", pgServer);
    session.ExecuteScript("CREATE SCHEMA " + pgSchema);
    // Committed before reconnecting, because Connect disconnects first and an uncommitted CREATE
    // SCHEMA would not survive that.
    session.Commit();
    session.Connect("", "", pgSid);
    // The (i % 7) milliseconds give PostgreSQL timestamps a nonzero fraction of a second; ANALYZE
    // gives the planner statistics for the ordered full scan.
    session.ExecuteScript(
        "CREATE TABLE fetch_rows (id BIGINT PRIMARY KEY, a BIGINT, f DOUBLE PRECISION, n "
        "NUMERIC(12,2), "
        "s1 VARCHAR(20), s2 VARCHAR(40), d TIMESTAMP(6), b BIGINT, g DOUBLE PRECISION, m "
        "NUMERIC(18,4));"
        "INSERT INTO fetch_rows SELECT i, i * 7, i * 0.5, round(i * 1.25, 2), 'name ' || i, "
        "'a longer description ' || i, TIMESTAMP '2024-01-01' + (i % 86400) * INTERVAL '1 second' "
        "+ "
        "(i % 1000) * INTERVAL '1 day' + (i % 7) * INTERVAL '1 millisecond', -i, i / 3.0, i * "
        "0.0001 "
        "FROM generate_series(1, " +
        std::to_string(kFetchRows) +
        ") AS i;"
        "CREATE TABLE upsert_rows (id BIGINT PRIMARY KEY, a BIGINT, f DOUBLE PRECISION, s "
        "VARCHAR(40), "
        "d TIMESTAMP(6));"
        "ANALYZE fetch_rows");
    session.Commit();
  }

  ~TBenchDatabases() {
    std::error_code ignored;
    // Removes the whole mkdtemp directory, not just bench.db; the error_code overload keeps the
    // destructor from throwing.
    std::filesystem::remove_all(std::filesystem::path(sqlitePath).parent_path(), ignored);
    if (pgServer.empty()) return;
    // Dropping the schema is best effort: a failure is swallowed because this destructor runs
    // during program exit.
    try {
      TDbSession session;
      session.Connect("", "", pgServer);
      session.ExecuteScript("DROP SCHEMA " + pgSchema + " CASCADE");
      session.Commit();
    } catch (...) {
    }
  }
};

// Function-local static: the databases are built by the first benchmark that asks and torn down at
// exit, so all benchmarks share one set of tables.
TBenchDatabases& Databases() {
  static TBenchDatabases databases;
  return databases;
}

// Callers return at once on false, so a benchmark without a server records a skip instead of a
// time.
bool NeedPostgreSQL(benchmark::State& state) {
  if (!Databases().pgServer.empty()) return true;
  state.SkipWithError("QUILLOMAR_TEST_PG is not set: run through scripts/with-test-services");
  return false;
}

// ---------------------------------------------------------------- fetch

void FetchThroughLayer(benchmark::State& state, const std::string& sid) {
  TDbSession session;
  session.Connect("", "", sid);
  // Each iteration runs the full query afresh; the Commit below ends the on-demand transaction the
  // read opened, so the next iteration does not start inside it.
  for (auto _ : state) {
    TChecksum sum;
    int64_t rows = 0;
    TDbQuery query(session, kFetchSql);
    query.Open();
    while (query.Next()) {
      sum.Add(query.AsInteger(0), query.AsInteger(1), query.AsInteger(7), query.AsFloat(2),
              query.AsFloat(8), query.AsDateTime(6), query.AsDecimal(3), query.AsDecimal(9),
              query.AsText(4), query.AsText(5));
      ++rows;
    }
    session.Commit();
    // A wrong count marks the run as errored rather than reporting a rate for work not done.
    if (rows != kFetchRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kFetchRows);
}

void BM_Fetch_SQLite_Layer(benchmark::State& state) {
  FetchThroughLayer(state, Databases().sqliteSid);
}

void BM_Fetch_SQLite_Raw(benchmark::State& state) {
  sqlite3* db = nullptr;
  // Opens the fixture's file read-write without SQLITE_OPEN_CREATE, so it must already exist; the
  // statement is prepared once, outside the timed loop.
  sqlite3_open_v2(Databases().sqlitePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kFetchSql, -1, &stmt, nullptr);
  auto text = [&](int column) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                       static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
  };
  // NUMERIC affinity stores whole values as integers, e.g. round(8 * 1.25, 2) = 10 comes back as
  // SQLITE_INTEGER, others as real, so both storage classes become decimal text.
  auto decimal = [&](int column) {
    if (sqlite3_column_type(stmt, column) == SQLITE_INTEGER)
      return std::to_string(sqlite3_column_int64(stmt, column));
    return FloatToDecimalText(sqlite3_column_double(stmt, column));
  };
  for (auto _ : state) {
    TChecksum sum;
    int64_t rows = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      sum.Add(sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1),
              sqlite3_column_int64(stmt, 7), sqlite3_column_double(stmt, 2),
              sqlite3_column_double(stmt, 8), ParseDateTimeText(text(6)), decimal(3), decimal(9),
              text(4), text(5));
      ++rows;
    }
    // Rewinds the statement so the next iteration reads again from the first row.
    sqlite3_reset(stmt);
    if (rows != kFetchRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kFetchRows);
}

void BM_Fetch_PostgreSQL_Layer(benchmark::State& state) {
  if (!NeedPostgreSQL(state)) return;
  FetchThroughLayer(state, Databases().pgSid);
}

// The whole identifier goes in as dbname; with expand_dbname set to 1, libpq parses a dbname
// holding a connection string, so the schema options apply here too.
PGconn* RawPostgreSQL() {
  const std::string& sid = Databases().pgSid;
  const char* keywords[] = {"dbname", nullptr};
  const char* values[] = {sid.c_str(), nullptr};
  PGconn* conn = PQconnectdbParams(keywords, values, 1);
  // Fixes the time zone and date style so timestamp text comes in a single known form before
  // ParseDateTimeText reads it.
  PQclear(PQexec(conn, "SET TimeZone = 'UTC'; SET DateStyle = 'ISO, YMD'"));
  return conn;
}

// The raw reader, with the same cursor and batch size as the layer.
template <class OnRow>
int64_t RawPostgreSQLFetch(PGconn* conn, OnRow onRow) {
  // A cursor only lives inside a transaction; fetching 10,000 rows at a time keeps one batch in
  // client memory rather than the whole result.
  PQclear(PQexec(conn, "BEGIN"));
  PQclear(PQexec(conn, (std::string("DECLARE raw_c NO SCROLL CURSOR FOR ") + kFetchSql).c_str()));
  int64_t rows = 0;
  while (true) {
    PGresult* result = PQexec(conn, "FETCH FORWARD 10000 FROM raw_c");
    int count = PQntuples(result);
    for (int r = 0; r < count; ++r) onRow(result, r);
    rows += count;
    PQclear(result);
    // A short batch means the cursor is exhausted: with 1,000,000 rows there are 100 full batches
    // and then an empty one that ends the loop.
    if (count < 10000) break;
  }
  PQclear(PQexec(conn, "COMMIT"));
  return rows;
}

void BM_Fetch_PostgreSQL_Raw(benchmark::State& state) {
  if (!NeedPostgreSQL(state)) return;
  PGconn* conn = RawPostgreSQL();
  for (auto _ : state) {
    TChecksum sum;
    // The views point into the batch's PGresult and are only valid until PQclear runs after the
    // batch.
    int64_t rows = RawPostgreSQLFetch(conn, [&](PGresult* result, int r) {
      auto view = [&](int column) {
        return std::string_view(PQgetvalue(result, r, column),
                                static_cast<size_t>(PQgetlength(result, r, column)));
      };
      auto integer = [&](int column) {
        int64_t value = 0;
        std::string_view text = view(column);
        // If the text does not parse, from_chars leaves value at 0.
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
      };
      auto real = [&](int column) {
        double value = 0;
        std::string_view text = view(column);
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
      };
      // Decimals are passed on as the server's text, since libpq already hands every value out as
      // text.
      sum.Add(integer(0), integer(1), integer(7), real(2), real(8), ParseDateTimeText(view(6)),
              std::string(view(3)), std::string(view(9)), std::string(view(4)),
              std::string(view(5)));
    });
    if (rows != kFetchRows) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(sum);
  }
  PQfinish(conn);
  state.SetItemsProcessed(state.iterations() * kFetchRows);
}

// Peak resident memory of the process while the layer fetches every row.
void BM_Fetch_PostgreSQL_Memory(benchmark::State& state) {
  if (!NeedPostgreSQL(state)) return;
  TDbSession session;
  session.Connect("", "", Databases().pgSid);
  // Peak starts at the size before the query; it is sampled every 10,000 rows, i.e. 100 times per
  // full fetch.
  double before = ResidentMegabytes(), peak = before;
  for (auto _ : state) {
    TDbQuery query(session, kFetchSql);
    query.Open();
    int64_t rows = 0;
    // Only one string is kept at a time, so growth in resident memory reflects what the layer
    // itself buffers.
    std::string keep;
    while (query.Next()) {
      keep = query.AsText(5);
      if (++rows % 10000 == 0) peak = std::max(peak, ResidentMegabytes());
    }
    session.Commit();
    if (rows != kFetchRows) state.SkipWithError("wrong row count");
  }
  state.counters["rss_before_MB"] = before;
  state.counters["rss_peak_MB"] = peak;
}

// ---------------------------------------------------------------- upsert

void UpsertThroughLayer(benchmark::State& state, const std::string& sid) {
  TDbSession session;
  session.Connect("", "", sid);
  // The dialect writes the upsert SQL for whichever backend is connected; each parameter is looked
  // up by name once and the reference is reused for every row.
  TDbStatement upsert(
      session, session.Dialect().UpsertSql("upsert_rows", {"id", "a", "f", "s", "d"}, {"id"}));
  TDbParam& id = upsert.Param("id");
  TDbParam& a = upsert.Param("a");
  TDbParam& f = upsert.Param("f");
  TDbParam& s = upsert.Param("s");
  TDbParam& d = upsert.Param("d");
  int64_t round = 0;
  std::string text;
  for (auto _ : state) {
    ++round;
    TDbTransaction transaction(session);
    for (int64_t k = 0; k < kUpsertRows; ++k) {
      id.SetInteger(k);
      // Depends on round, so every round writes values that differ from the previous round's.
      a.SetInteger(k * round);
      f.SetFloat(static_cast<double>(k) / 7);
      text = "row " + std::to_string(k);
      s.SetText(text);
      // The value grows by 1/86400 per row, so 86,400 rows span exactly one unit.
      d.SetDateTime(45292.0 + static_cast<double>(k) / 86400);
      upsert.Execute();
    }
    // Reached only after every row; if Execute throws, the guard's destructor rolls the round
    // back.
    transaction.Commit();
  }
  state.SetItemsProcessed(state.iterations() * kUpsertRows);
}

// Numbered ?N placeholders work in SQLite as written; the PostgreSQL raw upsert rewrites them to
// $N.
const char* kRawUpsertSql =
    "INSERT INTO upsert_rows (id, a, f, s, d) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (id) DO "
    "UPDATE SET "
    "a = excluded.a, f = excluded.f, s = excluded.s, d = excluded.d";

void BM_Upsert_SQLite_Layer(benchmark::State& state) {
  UpsertThroughLayer(state, Databases().sqliteSid);
}

void BM_Upsert_SQLite_Raw(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(Databases().sqlitePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kRawUpsertSql, -1, &stmt, nullptr);
  int64_t round = 0;
  std::string text, date;
  for (auto _ : state) {
    ++round;
    // One explicit transaction per round, like the layer's TDbTransaction, so neither side pays
    // for a commit per row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int64_t k = 0; k < kUpsertRows; ++k) {
      text = "row " + std::to_string(k);
      date = FormatDateTimeText(45292.0 + static_cast<double>(k) / 86400);
      sqlite3_bind_int64(stmt, 1, k);
      sqlite3_bind_int64(stmt, 2, k * round);
      sqlite3_bind_double(stmt, 3, static_cast<double>(k) / 7);
      // SQLITE_STATIC means SQLite does not copy the bytes: text and date must stay unchanged
      // until the step and reset below.
      sqlite3_bind_text(stmt, 4, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt, 5, date.data(), static_cast<int>(date.size()), SQLITE_STATIC);
      // Every row's result is checked, so a failure marks the run without stopping the round.
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_reset(stmt);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kUpsertRows);
}

void BM_Upsert_PostgreSQL_Layer(benchmark::State& state) {
  if (!NeedPostgreSQL(state)) return;
  UpsertThroughLayer(state, Databases().pgSid);
}

void BM_Upsert_PostgreSQL_Raw(benchmark::State& state) {
  if (!NeedPostgreSQL(state)) return;
  PGconn* conn = RawPostgreSQL();
  // Turns ?1 to ?5 into $1 to $5; the SQL has no other question marks, so replacing every one is
  // exact.
  std::string sql = kRawUpsertSql;
  for (char& c : sql)
    if (c == '?') c = '$';
  // Prepared with no type hints, so the server infers parameter types from the target columns;
  // every value is then sent as text.
  PQclear(PQprepare(conn, "raw_upsert", sql.c_str(), 0, nullptr));
  int64_t round = 0;
  std::string id, a, f, s, d;
  for (auto _ : state) {
    ++round;
    PQclear(PQexec(conn, "BEGIN"));
    for (int64_t k = 0; k < kUpsertRows; ++k) {
      id = std::to_string(k);
      a = std::to_string(k * round);
      f = FloatToText(static_cast<double>(k) / 7);
      s = "row " + std::to_string(k);
      d = FormatDateTimeText(45292.0 + static_cast<double>(k) / 86400);
      // The pointers refer to the five strings above, which stay alive across the call.
      const char* values[] = {id.c_str(), a.c_str(), f.c_str(), s.c_str(), d.c_str()};
      PGresult* result = PQexecPrepared(conn, "raw_upsert", 5, values, nullptr, nullptr, 0);
      if (PQresultStatus(result) != PGRES_COMMAND_OK) state.SkipWithError(PQerrorMessage(conn));
      PQclear(result);
    }
    PQclear(PQexec(conn, "COMMIT"));
  }
  PQfinish(conn);
  state.SetItemsProcessed(state.iterations() * kUpsertRows);
}

// Layer and raw runs alternate so that caches and the server warm up alike.
BENCHMARK(BM_Fetch_SQLite_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Fetch_SQLite_Layer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Fetch_PostgreSQL_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Fetch_PostgreSQL_Layer)->Unit(benchmark::kMillisecond)->Iterations(3);
// A single iteration is enough here: the result is a peak memory figure, not a time.
BENCHMARK(BM_Fetch_PostgreSQL_Memory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Upsert_SQLite_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Upsert_SQLite_Layer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Upsert_PostgreSQL_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Upsert_PostgreSQL_Layer)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace Quillomar
