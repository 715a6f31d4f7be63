// The contract every backend keeps: the same cases run against SQLite and
// PostgreSQL.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "db/sql/conversions.h"
#include "db/sql/dialect.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

using Testing::TPostgreSQLTestDatabase;
using Testing::TSQLiteTestDatabase;

// Fixture for each typed test. It holds a test database of the given backend and one session
// connected to it in SetUp, so every test starts with a live session and no tables of its own. The
// helpers build the shared table and count rows through any session.
template <class Database>
class DbContract : public ::testing::Test {
 protected:
  // A compile-time backend switch. The tests use it to pick the expected text, error code or row
  // count wherever the two backends differ.
  static constexpr bool kPostgreSQL = Database::kBackend == TDbBackend::POSTGRESQL;

  void SetUp() override {
    // Connect opens the fixture's database by its identifier, with an empty user and password, so
    // the check on that database must come first.
    QUILLOMAR_REQUIRE_DATABASE(database_);
    session_.Connect("", "", database_.Identifier());
  }

  // Types that both backends read the same way.
  static std::string BytesType() { return kPostgreSQL ? "BYTEA" : "BLOB"; }
  // The date-time column type comes from the session's dialect, so this is usable only after SetUp
  // has connected.
  std::string DateTimeType() const { return std::string(session_.Dialect().DateTimeColumnType()); }

  // Creates the table most tests write to: one column per value kind, plus n with a fractional
  // scale and big, a whole NUMERIC wider than 64 bits.
  void CreateValuesTable() {
    session_.ExecuteScript(
        "CREATE TABLE vals (id INTEGER PRIMARY KEY, i BIGINT, f DOUBLE PRECISION, "
        "t VARCHAR(40), b " +
        BytesType() + ", d " + DateTimeType() + ", n NUMERIC(38,10), big NUMERIC(20,0))");
    // Committed at once, so later rollbacks, disconnects and lost transactions remove rows but
    // never the table.
    session_.Commit();
  }

  // Counts rows through whichever session is passed, which lets a test look from a second session
  // at what the first has committed.
  int64_t Count(TDbSession& session, const std::string& table) {
    TDbQuery query(session, "SELECT COUNT(*) FROM " + table);
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(query.OpenFirst());
    int64_t count = query.AsInteger(0);
    // Closed before returning, so no open query is left behind in the session.
    query.Close();
    return count;
  }

  // Declared before session_, so it is constructed first and destroyed last.
  Database database_;
  TDbSession session_;
};

// Every TYPED_TEST below runs once for each type in TAllTestDatabases, with the names from
// TTestDatabaseNames in the test names.
TYPED_TEST_SUITE(DbContract, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

// Decimal text without trailing zeros of the fraction, so that a backend's
// declared scale does not matter.
std::string Normalized(std::string text) {
  // Text without a point is returned unchanged, so "100" keeps its zeros. With a point, "12.500"
  // becomes "12.5", and "2.000" becomes "2." and then "2".
  if (text.find('.') == std::string::npos) return text;
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

TYPED_TEST(DbContract, ConnectsAndDisconnects) {
  EXPECT_TRUE(this->session_.Connected());
  EXPECT_EQ(this->session_.Dialect().Backend(), TypeParam::kBackend);
  this->session_.Disconnect();
  EXPECT_FALSE(this->session_.Connected());
  // Preparing a statement on a disconnected session throws in the constructor, so FAIL is reached
  // only if it does not.
  try {
    TDbQuery query(this->session_, "SELECT 1");
    FAIL() << "a statement on a closed session";
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("is not connected"), std::string::npos)
        << error.what();
  }
  // The same session object can connect again after Disconnect and run statements.
  this->session_.Connect("", "", this->database_.Identifier());
  TDbQuery query(this->session_, "SELECT 1");
  ASSERT_TRUE(query.OpenFirst());
  EXPECT_EQ(query.AsInteger(0), 1);
}

TYPED_TEST(DbContract, ValuesOfEveryKindGoInAndComeBackOut) {
  this->CreateValuesTable();
  std::string allBytes;
  // allBytes holds every byte value from 0 to 255 once, in order.
  for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
  struct Row {
    int64_t i;
    double f;
    std::string t, b;
    double d;
    std::string n, big;
  };
  // The rows probe edges: both 64-bit integer limits, the smallest positive double 5e-324 and the
  // double right after 1.0, an empty string and a single zero byte, quotes and a bind-like word
  // inside a bound value, and decimals beyond what a double holds.
  const std::vector<Row> rows = {
      {INT64_MIN, 0.1, "", std::string(1, '\0'), 2.0, "0", "0"},
      {INT64_MAX, -1e300, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 'quoted' :notabind",
       allBytes, 2958465.0, "-123456789012345678.1234567891", "99999999999999999999"},
      {4294967296LL, 5e-324, "x", "", 45292.0 + 12345.678 / 86400, "0.0000000001",
       "-12345678901234567890"},
      {-1, std::nextafter(1.0, 2.0), "line\nfeed", "ab", -1.75, "12.5", "9223372036854775807"},
  };
  // The binds are written upper case, while Param is called with "id" below, relying on names
  // matching regardless of case.
  TDbStatement insert(this->session_,
                      "INSERT INTO vals (id, i, f, t, b, d, n, big) "
                      "VALUES (:ID, :I, :F, :T, :B, :D, :N, :BIG)");
  for (size_t k = 0; k < rows.size(); ++k) {
    // k doubles as the id, so ORDER BY id reads the rows back in vector order.
    insert.Param("id").SetInteger(static_cast<int64_t>(k));
    insert.Param("I").SetInteger(rows[k].i);
    insert.Param("F").SetFloat(rows[k].f);
    insert.Param("T").SetText(rows[k].t);
    insert.Param("B").SetBytes(rows[k].b);
    insert.Param("D").SetDateTime(rows[k].d);
    insert.Param("N").SetDecimal(rows[k].n);
    insert.Param("BIG").SetDecimal(rows[k].big);
    // Execute returns the number of affected rows, 1 per insert.
    EXPECT_EQ(insert.Execute(), 1);
  }
  this->session_.Commit();

  TDbQuery query(this->session_, "SELECT i, f, t, b, d, n, big FROM vals ORDER BY id");
  query.Open();
  for (const Row& row : rows) {
    ASSERT_TRUE(query.Next());
    EXPECT_EQ(query.AsInteger(0), row.i);
    // Exact equality: the double must come back bit for bit, including 5e-324 and the neighbour of
    // 1.0.
    EXPECT_EQ(query.AsFloat(1), row.f);
    EXPECT_EQ(query.AsText(2), row.t);
    EXPECT_EQ(query.AsBytes(3), row.b);
    // Date-times count days with a fraction (12345.678 / 86400 adds seconds as part of a day), so
    // a tolerance of 1e-6 / 86400 is one microsecond.
    EXPECT_NEAR(query.AsDateTime(4), row.d, 1e-6 / 86400);
    // SQLite keeps a fractional NUMERIC as a double: exact to 15 digits.
    if (this->kPostgreSQL || row.n.size() <= 16) {
      EXPECT_EQ(Normalized(query.AsDecimal(5)), Normalized(row.n));
    }
    // Whole numbers within 64 bits are exact everywhere.
    if (this->kPostgreSQL || row.big.size() < 20 || row.big == "9223372036854775807") {
      EXPECT_EQ(query.AsDecimal(6), row.big);
    }
    EXPECT_FALSE(query.IsNull(0));
    // The same values without copies: views, and numbers in the form held.
    std::string scratch;
    // A single scratch string serves every view call below, so each returned view is compared
    // before the next call that takes it.
    EXPECT_EQ(query.TextView(2, scratch), row.t);
    EXPECT_EQ(query.BytesView(3, scratch), row.b);
    int64_t integer = 0;
    double real = 0;
    std::string_view decimal;
    // Column i is a BIGINT, so its form must be INTEGER on both backends, with the value written
    // to integer.
    EXPECT_EQ(query.ExactNumber(0, integer, real, decimal, scratch), TDbNumberForm::INTEGER);
    EXPECT_EQ(integer, row.i);
    // For n and big, whatever form the backend holds the number in, rendered as text (to_string,
    // FloatToDecimalText or the decimal view), must equal what AsDecimal gives.
    for (size_t c : {5, 6}) {
      std::string expected = query.AsDecimal(c);
      TDbNumberForm form = query.ExactNumber(c, integer, real, decimal, scratch);
      ASSERT_NE(form, TDbNumberForm::NULL_VALUE) << c;
      std::string got = form == TDbNumberForm::INTEGER ? std::to_string(integer)
                        : form == TDbNumberForm::FLOAT ? FloatToDecimalText(real)
                                                       : std::string(decimal);
      EXPECT_EQ(got, expected) << c;
    }
  }
  // After the last row, Next returns false and the query is no longer active.
  EXPECT_FALSE(query.Next());
  EXPECT_FALSE(query.Active());
}

TYPED_TEST(DbContract, NullsOfEveryKind) {
  this->CreateValuesTable();
  // big is left out of the insert; the six bound columns all receive null.
  TDbStatement insert(this->session_,
                      "INSERT INTO vals (id, i, f, t, b, d, n) VALUES (1, :I, :F, :T, :B, :D, :N)");
  // ParamAt walks the binds by position, so every bind is set without naming it.
  for (size_t p = 0; p < insert.ParamCount(); ++p) insert.ParamAt(p).SetNull();
  insert.Execute();
  TDbQuery query(this->session_, "SELECT i, f, t, b, d, n FROM vals");
  ASSERT_TRUE(query.OpenFirst());
  for (size_t c = 0; c < 6; ++c) EXPECT_TRUE(query.IsNull(c)) << c;
  // A null reads as the zero or empty value of each kind; only IsNull tells it apart from a stored
  // zero.
  EXPECT_EQ(query.AsInteger(0), 0);
  EXPECT_EQ(query.AsFloat(1), 0);
  EXPECT_EQ(query.AsText(2), "");
  EXPECT_EQ(query.AsBytes(3), "");
  EXPECT_EQ(query.AsDateTime(4), 0);
  EXPECT_EQ(query.AsDecimal(5), "");
  std::string scratch;
  EXPECT_EQ(query.TextView(2, scratch), "");
  EXPECT_EQ(query.BytesView(3, scratch), "");
  int64_t integer = 0;
  double real = 0;
  std::string_view decimal;
  // ExactNumber reports NULL_VALUE alike for the integer, float and decimal columns.
  for (size_t c : {0, 1, 5})
    EXPECT_EQ(query.ExactNumber(c, integer, real, decimal, scratch), TDbNumberForm::NULL_VALUE)
        << c;
}

TYPED_TEST(DbContract, BindsAreNamedIgnoringCaseAndSharedWhenRepeated) {
  TDbQuery query(this->session_,
                 "SELECT CAST(:a AS INTEGER) + :A AS twice, ':notabind' AS lit, :Other AS other");
  // ":a" and ":A" are one bind, and ':notabind' inside a quoted literal is not a bind, so two
  // remain. They are kept in order of first appearance, with upper-cased names.
  ASSERT_EQ(query.ParamCount(), 2u);
  EXPECT_EQ(query.ParamAt(0).Name(), "A");
  EXPECT_EQ(query.ParamAt(1).Name(), "OTHER");
  // FindParam accepts a leading colon and any case, and returns nullptr rather than throwing for
  // an unknown name.
  EXPECT_EQ(query.FindParam(":other"), &query.ParamAt(1));
  EXPECT_EQ(query.FindParam("missing"), nullptr);
  // One value for the shared bind fills both uses: 21 + 21 = 42.
  query.Param("a").SetInteger(21);
  query.Param("other").SetText("x");
  ASSERT_TRUE(query.OpenFirst());
  EXPECT_EQ(query.AsInteger(0), 42);
  EXPECT_EQ(query.AsText(1), ":notabind");
  EXPECT_EQ(query.AsText(2), "x");
}

TYPED_TEST(DbContract, UnknownAndUnsetBindsFailWithTheirName) {
  this->CreateValuesTable();
  TDbStatement insert(this->session_, "INSERT INTO vals (id, t) VALUES (:ID, :Label)");
  try {
    // A misspelled name throws at once, and the message keeps the spelling as the caller gave it.
    insert.Param("Lable").SetText("x");
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "The statement has no bind variable :Lable");
  }
  insert.Param("id").SetInteger(1);
  try {
    // ID is set but LABEL never is, so Execute fails and names the stored, upper-cased bind.
    insert.Execute();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "No value was given for the bind variable :LABEL");
  }
  try {
    // A comma as decimal separator is refused when the value is set, before anything runs.
    insert.Param("label").SetDecimal("1,5");
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(),
                 "The value \"1,5\" for the bind variable :LABEL is not a decimal number");
  }
  // None of the failures above wrote a row.
  EXPECT_EQ(this->Count(this->session_, "vals"), 0);
}

TYPED_TEST(DbContract, PreparedOnceRunsManyTimesWithRebinding) {
  this->CreateValuesTable();
  TDbStatement insert(this->session_, "INSERT INTO vals (id, i, t) VALUES (:ID, :I, :T)");
  insert.Param("T").SetText("same for all");  // values stay bound between runs
  for (int64_t k = 1; k <= 500; ++k) {
    insert.Param("ID").SetInteger(k);
    insert.Param("I").SetInteger(k * k);
    insert.Execute();
  }
  TDbStatement update(this->session_, "UPDATE vals SET i = i + 1 WHERE id <= :LIMIT");
  update.Param("LIMIT").SetInteger(100);
  // For an UPDATE, Execute returns the rows changed: ids 1 to 100.
  EXPECT_EQ(update.Execute(), 100);
  TDbQuery sum(this->session_, "SELECT SUM(i), COUNT(DISTINCT t) FROM vals");
  ASSERT_TRUE(sum.OpenFirst());
  // The sum of k squared for k = 1..500 is 500 * 501 * 1001 / 6 = 41,791,750; the update adds 1 to
  // each of 100 rows.
  EXPECT_EQ(sum.AsInteger(0), 500LL * 501 * 1001 / 6 + 100);
  // Exactly one distinct text, since T kept its first value through every run.
  EXPECT_EQ(sum.AsInteger(1), 1);
}

TYPED_TEST(DbContract, ColumnMetadataIsKnownAfterPrepare) {
  this->session_.ExecuteScript(
      "CREATE TABLE meta (k INTEGER, name VARCHAR(40), amount NUMERIC(12,2), "
      "ratio DOUBLE PRECISION, at " +
      this->DateTimeType() + ", raw " + this->BytesType() + ")");
  // The query is only prepared. Column metadata is available without opening it, and Active stays
  // false.
  TDbQuery query(this->session_, "SELECT k, name, amount, ratio, at, raw FROM meta WHERE k = :K");
  const std::vector<TDbColumn>& columns = query.Columns();
  ASSERT_EQ(columns.size(), 6u);
  const TDbType types[] = {TDbType::INTEGER, TDbType::TEXT,     TDbType::DECIMAL,
                           TDbType::FLOAT,   TDbType::DATETIME, TDbType::BYTES};
  const char* names[] = {"k", "name", "amount", "ratio", "at", "raw"};
  for (size_t c = 0; c < columns.size(); ++c) {
    EXPECT_EQ(columns[c].Name, names[c]);
    EXPECT_EQ(columns[c].Type, types[c]) << names[c];
  }
  // Size is the VARCHAR length; Precision and Scale come from NUMERIC(12,2).
  EXPECT_EQ(columns[1].Size, 40);
  EXPECT_EQ(columns[2].Precision, 12);
  EXPECT_EQ(columns[2].Scale, 2);
  // Lookup by name ignores case and throws for an unknown name.
  EXPECT_EQ(query.ColumnIndex("AMOUNT"), 2u);
  EXPECT_THROW(query.ColumnIndex("nothing"), EDatabaseError);
  EXPECT_FALSE(query.Active());
}

TYPED_TEST(DbContract, FetchesInBatchesInOrder) {
  this->CreateValuesTable();
  TDbStatement insert(this->session_, "INSERT INTO vals (id) VALUES (:ID)");
  for (int64_t k = 0; k < 100; ++k) {
    insert.Param("ID").SetInteger(k);
    insert.Execute();
  }
  // Batches of 1, 7 (fourteen full batches, then 2 rows), exactly 100, and more than the table
  // holds must all yield the same 100 rows in order.
  for (size_t batch : {1, 7, 100, 10000}) {
    TDbQuery query(this->session_, "SELECT id FROM vals ORDER BY id");
    query.SetFetchRows(batch);
    query.Open();
    int64_t expected = 0;
    while (query.Next()) EXPECT_EQ(query.AsInteger(0), expected++);
    EXPECT_EQ(expected, 100) << batch;
    // Next after the end keeps returning false.
    EXPECT_FALSE(query.Next());
  }
  TDbQuery empty(this->session_, "SELECT id FROM vals WHERE id < 0");
  // OpenFirst on no rows returns false, and reading a column without a current row throws.
  EXPECT_FALSE(empty.OpenFirst());
  EXPECT_THROW(empty.AsInteger(0), EDatabaseError);
}

TYPED_TEST(DbContract, AQueryReadingAheadGivesTheSameRowsAndLeavesTheSessionUsable) {
  this->CreateValuesTable();
  TDbStatement insert(this->session_, "INSERT INTO vals (id) VALUES (:ID)");
  for (int64_t k = 0; k < 20; ++k) {
    insert.Param("ID").SetInteger(k);
    insert.Execute();
  }
  this->session_.Commit();
  // Three rows per batch, with the next batch requested ahead while the current one is read.
  TDbQuery query(this->session_, "SELECT id FROM vals ORDER BY id");
  query.SetFetchRows(3);
  query.SetReadAhead(true);
  // Statements run between rows wait for the batch on its way, and the
  // rows still come whole and in order.
  TDbQuery count(this->session_, "SELECT COUNT(*) FROM vals");
  query.Open();
  int64_t expected = 0;
  while (query.Next()) {
    EXPECT_EQ(query.AsInteger(0), expected++);
    // At rows 4, 8, 12, 16 and 20, another query runs on the same session between batches.
    if (expected % 4 == 0) {
      ASSERT_TRUE(count.OpenFirst());
      EXPECT_EQ(count.AsInteger(0), 20);
      count.Close();
    }
  }
  EXPECT_EQ(expected, 20);
  // Ending the transaction with a batch on its way closes the query.
  ASSERT_TRUE(query.OpenFirst());
  // The commit comes while a batch is still on its way, so the next read throws instead of ending
  // quietly.
  this->session_.Commit();
  EXPECT_THROW(query.Next(), EDatabaseError);
  // The session still answers after that, and all 20 committed rows are there.
  EXPECT_EQ(this->Count(this->session_, "vals"), 20);
  // The closed query can be reopened. After closing it, the insert prepared earlier still runs on
  // the same session.
  ASSERT_TRUE(query.OpenFirst());
  query.Close();
  insert.Param("ID").SetInteger(20);
  EXPECT_EQ(insert.Execute(), 1);
}

TYPED_TEST(DbContract, NothingIsKeptWithoutCommit) {
  this->CreateValuesTable();
  TDbStatement insert(this->session_, "INSERT INTO vals (id) VALUES (:ID)");
  insert.Param("ID").SetInteger(1);
  // The insert starts work that is never committed.
  insert.Execute();
  TDbSession other;
  other.Connect("", "", this->database_.Identifier());
  // A second session does not see the uncommitted row.
  EXPECT_EQ(this->Count(other, "vals"), 0);
  other.Commit();
  // Disconnecting drops the uncommitted row, so after reconnecting the count is 0.
  this->session_.Disconnect();
  this->session_.Connect("", "", this->database_.Identifier());
  EXPECT_EQ(this->Count(this->session_, "vals"), 0);
}

TYPED_TEST(DbContract, TransactionsCommitAndRollBack) {
  this->CreateValuesTable();
  TDbStatement insert(this->session_, "INSERT INTO vals (id) VALUES (:ID)");
  this->session_.StartTransaction();
  EXPECT_TRUE(this->session_.InTransaction());
  // A second StartTransaction while one is open throws instead of nesting.
  EXPECT_THROW(this->session_.StartTransaction(), EDatabaseError);
  insert.Param("ID").SetInteger(1);
  insert.Execute();
  this->session_.Commit();
  EXPECT_FALSE(this->session_.InTransaction());

  this->session_.StartTransaction();
  insert.Param("ID").SetInteger(2);
  insert.Execute();
  // Rolled back, so id 2 never becomes visible.
  this->session_.Rollback();

  {
    // The guard leaves scope without Commit, so id 3 is rolled back.
    TDbTransaction guard(this->session_);
    insert.Param("ID").SetInteger(3);
    insert.Execute();
  }  // not committed: rolled back
  {
    TDbTransaction guard(this->session_);
    insert.Param("ID").SetInteger(4);
    insert.Execute();
    guard.Commit();
  }
  try {
    // The exception leaves the guard's scope, so id 5 is rolled back as well.
    TDbTransaction guard(this->session_);
    insert.Param("ID").SetInteger(5);
    insert.Execute();
    throw std::runtime_error("job failed");
  } catch (const std::runtime_error&) {
  }

  // Read from a fresh session, so only committed rows count: 1 and 4.
  TDbSession other;
  other.Connect("", "", this->database_.Identifier());
  TDbQuery ids(other, "SELECT id FROM vals ORDER BY id");
  ids.Open();
  std::vector<int64_t> seen;
  while (ids.Next()) seen.push_back(ids.AsInteger(0));
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 4}));
}

TYPED_TEST(DbContract, TheEndOfTheTransactionClosesOpenQueries) {
  this->CreateValuesTable();
  TDbStatement insert(this->session_, "INSERT INTO vals (id) VALUES (:ID)");
  for (int64_t k = 0; k < 5; ++k) {
    insert.Param("ID").SetInteger(k);
    insert.Execute();
  }
  this->session_.Commit();
  TDbQuery query(this->session_, "SELECT id FROM vals ORDER BY id");
  // Two rows per batch leaves three of the five unread after OpenFirst, so the commit ends a query
  // with rows still pending.
  query.SetFetchRows(2);
  ASSERT_TRUE(query.OpenFirst());
  this->session_.Commit();
  // Not a silent end of the rows: a partial read must not pass for a whole one.
  EXPECT_THROW(query.Next(), EDatabaseError);
  // The failed query is no longer active and can be reopened from the start.
  EXPECT_FALSE(query.Active());
  ASSERT_TRUE(query.OpenFirst());
  // Starts at 1 for the row that OpenFirst already positioned on.
  int rows = 1;
  while (query.Next()) ++rows;
  EXPECT_EQ(rows, 5);
}

TYPED_TEST(DbContract, BackendErrorsCarryMessageAndCode) {
  this->CreateValuesTable();
  TDbStatement insert(this->session_, "INSERT INTO vals (id) VALUES (:ID)");
  insert.Param("ID").SetInteger(1);
  insert.Execute();
  try {
    // The same id again violates the primary key.
    insert.Execute();
    FAIL();
  } catch (const EDatabaseError& error) {
    std::string message = error.what();
    EXPECT_EQ(error.Code(),
              this->kPostgreSQL ? "23505" : "1555");  // unique / primary key violation
    // The message itself carries the code, so a logged message shows it.
    EXPECT_NE(message.find(error.Code()), std::string::npos) << message;
    EXPECT_NE(message.find(this->kPostgreSQL ? "duplicate key" : "UNIQUE constraint failed"),
              std::string::npos)
        << message;
    // A constraint failure is not a deadlock, by the error's own flag or by IsDeadlock.
    EXPECT_FALSE(error.Deadlock());
    EXPECT_FALSE(IsDeadlock(error));
  }
  // Both a syntax error and a missing table throw while the statement is being prepared.
  EXPECT_THROW(TDbQuery(this->session_, "SELEKT 1"), EDatabaseError);
  // Afterwards the count is 0 on PostgreSQL, where the duplicate took the uncommitted id 1 down
  // with its transaction. It is 1 on SQLite, where only the failing statement was undone.
  EXPECT_THROW(TDbQuery(this->session_, "SELECT nothing FROM nowhere"), EDatabaseError);
  // The session stays usable after errors.
  EXPECT_EQ(this->Count(this->session_, "vals"), this->kPostgreSQL ? 0 : 1);
}

// What a failed statement leaves of its transaction differs, and callers
// learn it from the error: PostgreSQL loses the transaction, SQLite only the
// statement.
TYPED_TEST(DbContract, AFailureTellsWhetherEarlierWorkWasLost) {
  this->CreateValuesTable();
  TDbStatement insert(this->session_, "INSERT INTO vals (id) VALUES (:ID)");
  this->session_.StartTransaction();
  insert.Param("ID").SetInteger(1);
  insert.Execute();
  try {
    insert.Execute();
    FAIL();
  } catch (const EDatabaseError& error) {
    // TransactionLost matches the backend, and InTransaction agrees: PostgreSQL's session has no
    // transaction left, while SQLite's keeps the one holding id 1.
    EXPECT_EQ(error.TransactionLost(), this->kPostgreSQL);
    EXPECT_EQ(this->session_.InTransaction(), !this->kPostgreSQL);
  }
  insert.Param("ID").SetInteger(2);
  insert.Execute();
  this->session_.Commit();
  // PostgreSQL keeps only id 2; SQLite keeps ids 1 and 2.
  EXPECT_EQ(this->Count(this->session_, "vals"), this->kPostgreSQL ? 1 : 2);

  // A failure as the first change of a transaction loses nothing else.
  insert.Param("ID").SetInteger(2);
  try {
    // A duplicate of the committed id 2, run as the first statement after the commit.
    insert.Execute();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_FALSE(error.TransactionLost());
  }
}

TYPED_TEST(DbContract, LockConflictsAreDeadlocks) {
  this->CreateValuesTable();
  // Two rows in one insert, committed so both sessions can lock them.
  TDbStatement seed(this->session_, "INSERT INTO vals (id, i) VALUES (1, 0), (2, 0)");
  seed.Execute();
  this->session_.Commit();

  TDbSession other;
  // A short busy timeout on the second session, set before it connects.
  other.SetBusyTimeout(100);
  other.Connect("", "", this->database_.Identifier());
  TDbStatement mine(this->session_, "UPDATE vals SET i = i + 1 WHERE id = :ID");
  TDbStatement theirs(other, "UPDATE vals SET i = i + 1 WHERE id = :ID");
  if constexpr (TypeParam::kBackend == TDbBackend::POSTGRESQL) {
    // Deadlock detection after 100 ms keeps the test quick.
    this->session_.ExecuteScript("SET deadlock_timeout = '100ms'");
    other.ExecuteScript("SET deadlock_timeout = '100ms'");
    // Each session now holds one row in its open transaction: ours holds row 1, theirs holds row
    // 2.
    mine.Param("ID").SetInteger(1);
    mine.Execute();
    theirs.Param("ID").SetInteger(2);
    theirs.Execute();
    // Each now waits for the row the other holds: the server picks a victim.
    std::exception_ptr mineFailure;
    // Our request for row 2 blocks, so it runs on its own thread. The main thread then asks for
    // row 1, which closes the cycle.
    std::jthread waiter([&] {
      try {
        mine.Param("ID").SetInteger(2);
        mine.Execute();
      } catch (...) {
        mineFailure = std::current_exception();
      }
    });
    std::exception_ptr theirFailure;
    try {
      theirs.Param("ID").SetInteger(1);
      theirs.Execute();
    } catch (...) {
      theirFailure = std::current_exception();
    }
    if (!theirFailure) other.Rollback();  // let the waiter finish
    // Joined before mineFailure is read, so the thread's write to it is complete and visible.
    waiter.join();
    // The inequality of the two negations means exactly one of the statements failed.
    ASSERT_TRUE(!mineFailure != !theirFailure) << "exactly one victim";
    try {
      // Whichever statement failed must be reported as a deadlock with PostgreSQL's deadlock code.
      std::rethrow_exception(mineFailure ? mineFailure : theirFailure);
    } catch (const EDatabaseError& error) {
      EXPECT_TRUE(IsDeadlock(error)) << error.what();
      EXPECT_EQ(error.Code(), "40P01");
    }
  } else {
    // The other connection holds the write lock; ours gives up after the
    // busy timeout.
    theirs.Param("ID").SetInteger(2);
    // Their update leaves a write transaction open and uncommitted.
    theirs.Execute();
    // Reconnects so that our session also has the 100 ms busy timeout set before Connect.
    this->session_.Disconnect();
    this->session_.SetBusyTimeout(100);
    this->session_.Connect("", "", this->database_.Identifier());
    TDbStatement blocked(this->session_, "UPDATE vals SET i = i + 1 WHERE id = :ID");
    blocked.Param("ID").SetInteger(1);
    try {
      blocked.Execute();
      FAIL();
    } catch (const EDatabaseError& error) {
      EXPECT_TRUE(IsDeadlock(error)) << error.what();
      // Giving up on the lock loses only the statement, not the transaction.
      EXPECT_FALSE(error.TransactionLost());
    }
    // Once the other session commits, the same statement runs and updates one row.
    other.Commit();
    EXPECT_EQ(blocked.Execute(), 1);
  }
}

TYPED_TEST(DbContract, ScriptsRunSeveralStatements) {
  // One script with several statements across lines; each is applied, so x + y = 1 + 2 = 3.
  this->session_.ExecuteScript(
      "CREATE TABLE a (x INTEGER); CREATE TABLE b (y INTEGER);\n"
      "INSERT INTO a VALUES (1); INSERT INTO b VALUES (2);");
  TDbQuery query(this->session_, "SELECT x + y FROM a, b");
  ASSERT_TRUE(query.OpenFirst());
  EXPECT_EQ(query.AsInteger(0), 3);
}

TYPED_TEST(DbContract, OneStatementPerPreparedText) {
  // Two statements in one prepared text throw, while a trailing semicolon and a comment are
  // accepted and add no bind.
  EXPECT_THROW(TDbStatement(this->session_, "SELECT 1; SELECT 2"), EDatabaseError);
  TDbStatement trailing(this->session_, "SELECT 1; -- done\n");
  EXPECT_EQ(trailing.ParamCount(), 0u);
}

TYPED_TEST(DbContract, DialectUpsertsAndQuotes) {
  const TDbDialect& dialect = this->session_.Dialect();
  // The quoted form of a name holding a space and double quotes, for use in hand-written SQL.
  std::string table = dialect.QuoteIdentifier("Odd \"Table\"");
  this->session_.ExecuteScript("CREATE TABLE " + table +
                               " (\"Key\" INTEGER, \"Part\" INTEGER, \"Value\" VARCHAR(10), "
                               "PRIMARY KEY (\"Key\", \"Part\"))");
  // UpsertSql takes the bare table and column names and quotes them itself. The binds are named
  // after the columns, as the calls in put show.
  TDbStatement upsert(this->session_, dialect.UpsertSql("Odd \"Table\"", {"Key", "Part", "Value"},
                                                        {"Key", "Part"}));
  auto put = [&](int64_t key, const char* value) {
    upsert.Param("Key").SetInteger(key);
    upsert.Param("Part").SetInteger(1);
    upsert.Param("Value").SetText(value);
    upsert.Execute();
  };
  put(1, "one");
  put(2, "two");
  // Key (1, 1) again updates Value to "uno" instead of adding a row.
  put(1, "uno");
  TDbStatement keysOnly(this->session_,
                        dialect.UpsertSql("Odd \"Table\"", {"Key", "Part"}, {"Key", "Part"}));
  keysOnly.Param("Key").SetInteger(2);
  keysOnly.Param("Part").SetInteger(1);
  // With every column in the key there is nothing to update, so Execute reports 0 rows.
  EXPECT_EQ(keysOnly.Execute(), 0);  // already there: left alone
  TDbQuery query(this->session_, "SELECT \"Key\", \"Value\" FROM " + table + " ORDER BY 1");
  query.Open();
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.AsText(1), "uno");
  ASSERT_TRUE(query.Next());
  EXPECT_EQ(query.AsText(1), "two");
  EXPECT_FALSE(query.Next());
  // A column name with a space is refused while the SQL is being built.
  EXPECT_THROW(dialect.UpsertSql("t", {"bad name"}, {"bad name"}), EDatabaseError);
}

TYPED_TEST(DbContract, DateTimesWrittenByTheDatabaseItselfAreRead) {
  std::string sql =
      this->kPostgreSQL
          ? "SELECT TIMESTAMP '2024-01-01 12:00:00', "
            "TIMESTAMPTZ '2024-01-01 12:00:00+03', DATE '2024-01-01'"
          : "SELECT '2024-01-01 12:00:00', datetime('2024-01-01 12:00:00', '-3 hours'), "
            "'2024-01-01'";
  TDbQuery query(this->session_, sql);
  ASSERT_TRUE(query.OpenFirst());
  // Noon is half a day: 45292 + 0.5.
  EXPECT_DOUBLE_EQ(query.AsDateTime(0), 45292.5);
  // 12:00 at +03 is expected back as 09:00, 9 / 24 = 0.375 of a day; for SQLite, datetime with '-3
  // hours' yields the same text.
  EXPECT_DOUBLE_EQ(query.AsDateTime(1), 45292.375);
  // A date alone reads as midnight, with no fraction.
  EXPECT_DOUBLE_EQ(query.AsDateTime(2), 45292.0);
}

TYPED_TEST(DbContract, ConversionsThatLoseDataAreRefused) {
  TDbQuery query(this->session_, "SELECT 'abc', 1.5, 'not a date'");
  ASSERT_TRUE(query.OpenFirst());
  EXPECT_THROW(query.AsInteger(0), EConvertError);
  EXPECT_THROW(query.AsDecimal(0), EConvertError);
  // 1.5 has a fraction an integer would drop, so AsInteger refuses it while AsDecimal keeps it.
  EXPECT_THROW(query.AsInteger(1), EConvertError);
  EXPECT_EQ(Normalized(query.AsDecimal(1)), "1.5");
  EXPECT_THROW(query.AsDateTime(2), EConvertError);
  // Only three columns exist, so index 3 is out of range. That is an EDatabaseError, not a
  // conversion error.
  EXPECT_THROW(query.AsText(3), EDatabaseError);
}

// SQLite only: a path that does not exist is not silently made a database.
TEST(SQLiteSession, AMissingFileIsNotCreated) {
  TDbSession session;
  try {
    // A user and password are given only to show that the message never repeats the password.
    session.Connect("user", "secret-password", "sqlite:/nonexistent-folder/site.db");
    FAIL();
  } catch (const EDatabaseError& error) {
    std::string message = error.what();
    // The message quotes the identifier exactly as given.
    EXPECT_NE(message.find("\"sqlite:/nonexistent-folder/site.db\""), std::string::npos) << message;
    EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
    EXPECT_EQ(message.find("secret-password"), std::string::npos);
  }
  EXPECT_FALSE(session.Connected());
}

TEST(SQLiteSession, AFileThatIsNotADatabaseIsRefused) {
  TSQLiteTestDatabase database;
  // The text file is made inside the test database's own folder.
  std::string path = database.Folder() + "/notes.db";
  FILE* file = fopen(path.c_str(), "w");
  fputs("these are not the pages of a database, just text that is long enough to fill a header",
        file);
  fclose(file);
  TDbSession session;
  EXPECT_THROW(session.Connect("", "", path), EDatabaseError);
}

// What is there and is not a regular file is refused before SQLite opens it,
// and nothing is created beside it.
TEST(SQLiteSession, OnlyARegularFileIsADatabase) {
  TTestFolder folder;
  // mkfifo returns 0 on success, so the pipe exists before the loop.
  ASSERT_EQ(mkfifo(folder.File("pipe.db").c_str(), 0600), 0);
  std::filesystem::create_directory(folder.File("folder.db"));
  // A symlink to the pipe must be refused just like its target.
  std::filesystem::create_symlink(folder.File("pipe.db"), folder.File("link.db"));
  for (const std::string& path : {folder.File("pipe.db"), folder.File("folder.db"),
                                  folder.File("link.db"), std::string("/dev/zero")}) {
    std::vector<std::string> sids{"sqlite:" + path};
    // Paths ending in .db are also tried without the "sqlite:" prefix; /dev/zero is tried only
    // with it.
    if (path.ends_with(".db")) sids.push_back(path);
    for (const std::string& sid : sids) {
      TDbSession session;
      try {
        session.Connect("", "", sid);
        FAIL() << sid;
      } catch (const EDatabaseError& error) {
        // The message names both the identifier as given and the path it resolved to.
        EXPECT_EQ(std::string(error.what()),
                  "Cannot connect to \"" + sid + "\": \"" + path +
                      "\" is not a regular file and cannot hold a SQLite database");
      }
    }
    // For /dev/zero, creation is checked below only for throwing, not for its message.
    if (path == "/dev/zero") continue;
    try {
      CreateSQLiteDatabase("sqlite:" + path);
      FAIL() << path;
    } catch (const EDatabaseError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Cannot create \"sqlite:" + path + "\": \"" + path +
                    "\" is not a regular file and cannot hold a SQLite database");
    }
  }
  EXPECT_THROW(CreateSQLiteDatabase("sqlite:/dev/zero"), EDatabaseError);
  // Only the three entries made here remain, so nothing was created beside them.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder.db", "link.db", "pipe.db"}));
  // No journal or WAL file appeared next to /dev/zero either.
  EXPECT_FALSE(std::filesystem::exists("/dev/zero-journal"));
  EXPECT_FALSE(std::filesystem::exists("/dev/zero-wal"));
}

// A path that begins with "file:" names a file of that name, as any other
// path: SQLite's URI options never apply, so the file checked is the file
// opened, and a session still never creates one.
TEST(SQLiteSession, AFileURIIsAPlainFileName) {
  TTestFolder folder;
  std::filesystem::path previous = std::filesystem::current_path();
  // The relative names below resolve inside the test folder.
  std::filesystem::current_path(folder.Path());
  // TRestore puts the working directory back when the test ends, including when a fatal assertion
  // returns early.
  struct TRestore {
    std::filesystem::path folder;
    ~TRestore() { std::filesystem::current_path(folder); }
  } restore{previous};

  TDbSession session;
  for (const char* sid : {"sqlite:file:site.db?mode=rwc", "sqlite:file:site.db", "file:site.db"})
    EXPECT_THROW(session.Connect("", "", sid), EDatabaseError) << sid;
  EXPECT_FALSE(std::filesystem::exists("site.db"));

  // Creating takes all the text after "sqlite:" as the file name, query text included.
  CreateSQLiteDatabase("sqlite:file:site.db?mode=rwc");
  EXPECT_TRUE(std::filesystem::is_regular_file("file:site.db?mode=rwc"));
  EXPECT_FALSE(std::filesystem::exists("site.db"));
  session.Connect("", "", "sqlite:file:site.db?mode=rwc");
  session.ExecuteScript("CREATE TABLE t (x INTEGER)");
  session.Commit();
  session.Disconnect();

  // A database called site.db is not reached through file:site.db.
  CreateSQLiteDatabase("sqlite:site.db");
  // site.db now exists, yet "file:site.db" names a different, missing file.
  try {
    session.Connect("", "", "sqlite:file:site.db");
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("\"file:site.db\" does not exist"), std::string::npos)
        << error.what();
  }
  // The file made earlier is found again, with its table still empty.
  session.Connect("", "", "sqlite:file:site.db?mode=rwc");
  TDbQuery query(session, "SELECT COUNT(*) FROM t");
  ASSERT_TRUE(query.OpenFirst());
  EXPECT_EQ(query.AsInteger(0), 0);
}

// Fixture for the PostgreSQL-only tests. uri_ is read from the environment and may be empty; the
// login test skips when it is.
class PostgreSQLSession : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLOMAR_REQUIRE_DATABASE(database_);
    uri_ = Testing::EnvironmentText("QUILLOMAR_TEST_PG_URI");
  }
  TPostgreSQLTestDatabase database_;
  std::string uri_;
};

TEST_F(PostgreSQLSession, TheInternalNameIsTheApplicationName) {
  TDbSession session;
  // The name set before Connect is what the server reports as application_name.
  session.SetInternalName("Quillomar exporter");
  session.Connect("", "", database_.Identifier());
  TDbQuery query(session, "SELECT current_setting('application_name')");
  ASSERT_TRUE(query.OpenFirst());
  EXPECT_EQ(query.AsText(0), "Quillomar exporter");
}

TEST_F(PostgreSQLSession, UserAndPasswordComeSeparatelyAndARefusedLoginHidesThePassword) {
  if (uri_.empty()) GTEST_SKIP() << "QUILLOMAR_TEST_PG_URI is not set";
  // The process id in the role name keeps concurrent runs from sharing a role.
  std::string role = "qm_login_" + std::to_string(getpid());
  TDbSession admin;
  // The admin session connects through Server() to create and drop the role.
  admin.Connect("", "", database_.Server());
  admin.ExecuteScript("DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role +
                      " LOGIN PASSWORD 'Right-Pass-1'");
  admin.Commit();

  TDbSession session;
  // The user and password are passed separately from the URI.
  session.Connect(role, "Right-Pass-1", uri_);
  TDbQuery who(session, "SELECT current_user");
  ASSERT_TRUE(who.OpenFirst());
  EXPECT_EQ(who.AsText(0), role);
  session.Disconnect();

  // One wrong password goes into the URI and another is passed as an argument. The login fails
  // whichever is used, and the message must contain neither.
  std::string withPassword = Testing::WithPostgreSQLOption(uri_, "password", "Wrong-Pass-2");
  try {
    session.Connect(role, "Wrong-Pass-1", withPassword);
    FAIL();
  } catch (const EDatabaseError& error) {
    std::string message = error.what();
    // The message names the URI it tried.
    EXPECT_NE(message.find("Cannot connect to \"postgresql://"), std::string::npos) << message;
    EXPECT_NE(message.find("password authentication failed"), std::string::npos) << message;
    EXPECT_EQ(message.find("Wrong-Pass"), std::string::npos) << message;
  }
  EXPECT_FALSE(session.Connected());
  // The role is dropped again at the end of the test.
  admin.ExecuteScript("DROP ROLE " + role);
  admin.Commit();
}

TEST_F(PostgreSQLSession, ALostConnectionNamesTheIdentifier) {
  TDbSession session;
  // A unique internal name lets the admin session find this connection in pg_stat_activity.
  session.SetInternalName("qm-lost-" + std::to_string(getpid()));
  session.Connect("", "", database_.Identifier());
  // Prepared while the connection is still alive.
  TDbStatement statement(session, "SELECT 1");
  TDbSession admin;
  admin.Connect("", "", database_.Server());
  TDbStatement kill(
      admin,
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = :NAME");
  kill.Param("NAME").SetText(session.InternalName());
  // Ends this session's server process from the admin session.
  kill.Execute();
  admin.Commit();
  try {
    statement.Execute();
    FAIL();
  } catch (const EDatabaseError& error) {
    std::string message = error.what();
    // Flagged as a lost connection, and the message names the identifier, which here begins with
    // host=.
    EXPECT_TRUE(error.ConnectionLost());
    EXPECT_NE(message.find("Lost the connection to \"host="), std::string::npos) << message;
  }
  // The session marks itself disconnected, and executing again still throws.
  EXPECT_FALSE(session.Connected());
  EXPECT_THROW(statement.Execute(), EDatabaseError);
}

TEST_F(PostgreSQLSession, TransactionsAreReadCommitted) {
  TDbSession session;
  session.Connect("", "", database_.Identifier());
  // The isolation level is read inside an explicitly started transaction.
  session.StartTransaction();
  TDbQuery level(session, "SELECT current_setting('transaction_isolation')");
  ASSERT_TRUE(level.OpenFirst());
  EXPECT_EQ(level.AsText(0), "read committed");
}

}  // namespace
}  // namespace Quillomar
