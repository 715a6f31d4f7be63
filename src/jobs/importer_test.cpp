// The importer against real SQLite files and the test PostgreSQL server:
// rows applied by kind, the checks that keep a hostile file from changing
// anything, the failure path, and the fixed-table steps.

#include "jobs/importer.h"

#include <gtest/gtest.h>

#include <map>

#include "db/dmodule.h"
#include "db/site_schema.h"
#include "db/sql/test_databases.h"
#include "jobs/import_test_support.h"
#include "jobs/import_texts.h"
#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

using Testing::Num;
using Testing::TBytes;
using Testing::TDate;
using Testing::TNull;
using Testing::TTestField;
using Testing::TTestRow;
using Testing::TTestTable;

// The file's client GUID by default; a test passes another one to make a foreign file.
const std::string kClientGUID = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
// The form in which CLIENT_GUID values are stored and the {QM:ClientGUID} macro expands, as the
// expectations below show.
const std::string kClientDigits = "67452301AB89EFCD0123456789ABCDEF";
// Both the descriptor's ExportID and the key that Registered looks up in the incoming registry.
const std::string kExportID = "00112233445566778899AABBCCDDEEFF";

// T_ITEM: a key, a text, an exact number, the issuer number it belongs to,
// a client GUID text, a binary value and a date.
std::vector<TTestField> ItemFields() {
  // ID is the key; the trailing number on EMITENT_ID and CLIENT_GUID marks them as fields the
  // importer checks against the site, which the site-check tests rely on.
  return {{"ID", kStorageNumber, true},
          {"NAME", kStorageText},
          {"AMOUNT", kStorageNumber},
          {"EMITENT_ID", kStorageNumber, false, 1},
          {"CLIENT_GUID", kStorageText, false, 3},
          {"DATA", kStorageBinary},
          {"MADE_ON", kStorageDateTime}};
}

// By default the row belongs to issuer 12, the fixture's site, and carries the site's client
// digits, so it passes the site checks; AMOUNT defaults to NULL.
TTestRow Item(uint8_t kind, const std::string& id, const std::string& name,
              Testing::TTestValue amount = TNull{}, Testing::TTestValue emitent = Num("12")) {
  return {kind,
          {Num(id), name, amount, emitent, kClientDigits, TBytes{"\x01\x02"},
           TDate{EncodeDate(2024, 3, 1) + EncodeTime(9, 30, 0, 0)}}};
}

// A removal sets only the key and CLIENT_GUID; its NULL EMITENT_ID is not checked because removals
// bind only their key, while CLIENT_GUID keeps the site's value since a removal with a foreign
// GUID fails.
TTestRow Removal(const std::string& id) {
  return {kRowDelete, {Num(id), TNull{}, TNull{}, TNull{}, kClientDigits, TNull{}, TNull{}}};
}

// Typed over every test database, so each test runs on SQLite and on PostgreSQL when that server
// is available.
template <class Database>
class Importer : public ::testing::Test {
 protected:
  // Picks column types in SetUp and the expected values where the backends differ.
  static constexpr bool kPostgreSQL = Database::kBackend == TDbBackend::POSTGRESQL;

  // Installs everything in one transaction: the site schema, the fixed-table and issuer-key
  // scripts, the test tables, and the baseline rows 1 and 2 of T_ITEM and 7 of T_NOTE that tests
  // compare against to see whether anything changed.
  void SetUp() override {
    QUILLOMAR_REQUIRE_DATABASE(database_);
    session_.Connect("", "", database_.Identifier());
    std::string datetime = kPostgreSQL ? "TIMESTAMP" : "DATETIME";
    std::string binary = kPostgreSQL ? "BYTEA" : "BLOB";
    {
      TDbTransaction transaction(session_);
      InstallSiteSchema(session_, 12, 3, "5.13.0");
      for (const char* part : {"fixed-tables-", "issuer-keys-"})
        session_.ExecuteScript(ReadWholeFile(std::string(QM_SOURCE_DIR "/deploy/sql/") + part +
                                             (kPostgreSQL ? "postgresql" : "sqlite") + ".sql"));
      session_.ExecuteScript(
          "CREATE TABLE \"T_ITEM\" (\"ID\" NUMERIC(10) NOT NULL PRIMARY KEY, \"NAME\" "
          "VARCHAR(100) NOT NULL, \"AMOUNT\" NUMERIC, \"EMITENT_ID\" NUMERIC(10), "
          "\"CLIENT_GUID\" VARCHAR(32), \"DATA\" " +
          binary + ", \"MADE_ON\" " + datetime +
          ");"
          "CREATE TABLE \"T_KEYS\" (\"A\" NUMERIC(10) NOT NULL, \"B\" VARCHAR(10) NOT NULL, "
          "PRIMARY KEY (\"A\", \"B\"));"
          "CREATE TABLE \"T_NOTE\" (\"ID\" NUMERIC(10) NOT NULL PRIMARY KEY, \"TEXT\" "
          "VARCHAR(100));"
          "CREATE TABLE import_log (line VARCHAR(200));"
          "INSERT INTO \"T_ITEM\" (\"ID\", \"NAME\") VALUES (1, 'old one');"
          "INSERT INTO \"T_ITEM\" (\"ID\", \"NAME\") VALUES (2, 'old two');"
          "INSERT INTO \"T_NOTE\" VALUES (7, 'kept')");
      transaction.Commit();
    }
    // The site is a client of issuer 12, filial 3, matching Item's default issuer and the default
    // file GUID.
    profile_.Database.SID = database_.Identifier();
    profile_.Replication.Role = TReplicationRole::CLIENT;
    homeDir_.EmitentID = 12;
    homeDir_.FilialID = 3;
    homeDir_.ClientGUID = kClientGUID;
    homeDir_.Path = folder_.Path();
    ForceDirectories(homeDir_.InboxFolder());
    descriptor_.ExportID = kExportID;
    descriptor_.EmitentID = 12;
    descriptor_.FilialID = 3;
    // ChangeID shows up in the expansion of {QM:ChangeID} in the first test.
    descriptor_.ChangeID = 41;
  }

  // Writes to the inbox path from which Import reads the descriptor's file.
  void WriteFile(const std::vector<TTestTable>& tables, const std::string& guid = kClientGUID) {
    Testing::WriteTestExport(JoinPath(homeDir_.InboxFolder(), descriptor_.DataFileName()), guid,
                             tables);
  }

  // A new importer per call; the log hook records each line as its level number, a space and the
  // text, the form tests search for, such as "1 Report line ...".
  void Import(const std::string& version = "5.13.0") {
    TImporter importer(profile_);
    importer.Events.OnLog = [&](TWorker&, TLoggingLevel level, const std::string&,
                                const std::string& text, const THomeDirConfig*) {
      log_ += std::to_string(static_cast<int>(level)) + " " + text + "\n";
    };
    importer.Import(descriptor_, homeDir_, version, params_);
  }

  // Commits after each query so the test session holds no open transaction while the next import
  // runs.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows = Testing::QueryRows(session_, sql);
    session_.Commit();
    return rows;
  }
  std::vector<std::string> Items() {
    return Rows("SELECT \"ID\", \"NAME\", \"AMOUNT\" FROM \"T_ITEM\" ORDER BY \"ID\"");
  }

  // The export's status in the incoming registry, or nothing.
  std::optional<TExportStatus> Registered() {
    TDM dm;
    TExportFile found;
    bool exists = dm.FindReceivedExport(session_, kExportID, found);
    session_.Commit();
    if (!exists) return std::nullopt;
    return found.Status;
  }

  // Adds one per-table entry to the parameters passed to every later Import.
  TTableParams& AddParams(const std::string& target) {
    TTableParams& table = params_.Tables.Add();
    table.Target = target;
    return table;
  }

  Database database_;
  TDbSession session_;
  TTestFolder folder_;
  TProfile profile_;
  THomeDirConfig homeDir_;
  TExportFile descriptor_;
  TClientDiffParams params_;
  std::string log_;
};

TYPED_TEST_SUITE(Importer, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

// T_ITEM gets an update of 1, a removal of 2, a skipped 3 and an insert of 4 with a 38-digit
// amount and binary data; T_KEYS gets the same key twice.
TYPED_TEST(Importer, RowsAreAppliedByKindAndTheExportRecordedAsSuccess) {
  const std::string big = "12345678901234567890123456789012345678";
  std::string binary(1000, '\0');
  // Bytes of i*7 mod 256 include zero bytes, so the value must travel as binary, not as a C
  // string.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  TTestRow withBinary = Item(kRowInsert, "4", "Вектор «№ 7»", Num(big));
  withBinary.Values[5] = TBytes{binary};
  this->WriteFile(
      {{"T_ITEM",
        ItemFields(),
        {Item(kRowUpdate, "1", "ООО «Ромашка»", Num("-0.5")), Removal("2"),
         Item(kRowSkip, "3", "skipped"), withBinary}},
       {"T_KEYS",
        {{"A", kStorageNumber, true}, {"B", kStorageText, true}},
        {{kRowInsert, {Num("1"), std::string("x")}}, {kRowInsert, {Num("1"), std::string("x")}}}}});
  TTableParams& item = this->AddParams("T_ITEM");
  item.TargetPre =
      "INSERT INTO import_log VALUES ('pre {QM:EmitentID}/{QM:FilialID} "
      "{QM:ChangeID} {QM:ClientGUID} {QM:Constant}')";
  item.TargetPost = "INSERT INTO import_log VALUES ('post')";
  this->AddParams("T_OTHER");  // no such table in the file, empty SQL: nothing runs

  this->Import();

  // SQLite stores a number this large as a floating value, keeping about 17 significant digits;
  // PostgreSQL NUMERIC keeps all 38.
  std::string amount = TestFixture::kPostgreSQL ? big : "12345678901234568000000000000000000000";
  // Row 2 is removed and the skipped row 3 never appears.
  EXPECT_EQ(this->Items(),
            (std::vector<std::string>{"1|ООО «Ромашка»|-0.5", "4|Вектор «№ 7»|" + amount}));
  EXPECT_EQ(
      this->Rows("SELECT \"DATA\", \"MADE_ON\", \"CLIENT_GUID\" FROM \"T_ITEM\" "
                 "WHERE \"ID\" = 4"),
      (std::vector<std::string>{BytesToHex(binary) + "|2024-03-01 09:30:00|" + kClientDigits}));
  // The second insert of the same key overwrites the first, leaving one row.
  EXPECT_EQ(this->Rows("SELECT \"A\", \"B\" FROM \"T_KEYS\""), (std::vector<std::string>{"1|x"}));
  // Sorted, so "post" comes first; the pre line shows EmitentID 12, FilialID 3, ChangeID 41 and
  // the client digits expanded, and {QM:Constant} expanded to a fixed word.
  EXPECT_EQ(this->Rows("SELECT line FROM import_log ORDER BY line"),
            (std::vector<std::string>{"post", "pre 12/3 41 " + kClientDigits + " QUILLOMAR"}));
  EXPECT_EQ(this->Registered(), TExportStatus::SUCCESS);
  // The importer also writes the final status back into the descriptor it was given.
  EXPECT_EQ(this->descriptor_.Status, TExportStatus::SUCCESS);
}

// NoDelete on T_ITEM keeps row 1 despite its removal; T_NOTE has no parameters, so its removal of
// 7 deletes the row.
TYPED_TEST(Importer, ANoDeleteTableKeepsItsRowsAndOtherTablesLoseThem) {
  this->WriteFile({{"T_ITEM", ItemFields(), {Removal("1")}},
                   {"T_NOTE",
                    {{"ID", kStorageNumber, true}, {"TEXT", kStorageText}},
                    {{kRowDelete, {Num("7"), TNull{}}}}}});
  this->AddParams("T_ITEM").NoDelete = true;
  this->Import();
  EXPECT_EQ(this->Items(), (std::vector<std::string>{"1|old one|NULL", "2|old two|NULL"}));
  EXPECT_EQ(this->Rows("SELECT \"ID\" FROM \"T_NOTE\""), std::vector<std::string>{});
}

// Long tables go many rows to a statement; a key that comes again, and a
// removal, still take effect in file order.
TYPED_TEST(Importer, ManyRowsApplyInFileOrder) {
  // expected follows the file: a later row with the same key overwrites the text and a removal
  // erases the key, so it holds what a row-by-row apply in file order would leave.
  std::vector<TTestRow> rows;
  std::map<int, std::string> expected = {{7, "kept"}};
  auto put = [&](uint8_t kind, int id, const std::string& text) {
    rows.push_back({kind, {Num(std::to_string(id)), text}});
    expected[id] = text;
  };
  // 120 inserts come first, then updates of keys 5 and 110 that were inserted earlier in the file.
  for (int id = 1; id <= 120; ++id) put(kRowInsert, id, "first " + std::to_string(id));
  put(kRowUpdate, 5, "again");  // a key of the same batch
  put(kRowUpdate, 110, "again");
  // 7 is removed after the first 120 rows and inserted again later as "back", so the final text
  // depends on the removal running before that later insert.
  rows.push_back({kRowDelete, {Num("7"), TNull{}}});
  expected.erase(7);
  for (int id = 121; id <= 250; ++id) put(kRowInsert, id, "second " + std::to_string(id));
  put(kRowInsert, 7, "back");
  put(kRowUpdate, 240, "last");
  this->WriteFile({{"T_NOTE", {{"ID", kStorageNumber, true}, {"TEXT", kStorageText}}, rows}});
  this->Import();
  std::vector<std::string> want;
  // std::map iterates by id, the same order as ORDER BY on the numeric ID.
  for (const auto& [id, text] : expected) want.push_back(std::to_string(id) + "|" + text);
  EXPECT_EQ(this->Rows("SELECT \"ID\", \"TEXT\" FROM \"T_NOTE\" ORDER BY \"ID\""), want);
}

// Names reach SQL only as plain identifiers; the check comes before any
// change, so the valid table before the bad one is not applied either.
TYPED_TEST(Importer, ANameThatIsNotAPlainIdentifierFailsBeforeAnyChange) {
  struct TCase {
    std::string Table;
    std::string Field;
    std::string Message;
  };
  // Each case pairs a bad table or field name with a part of the expected message; the first tries
  // to close the identifier's quote and append SQL.
  const std::vector<TCase> cases = {
      {"T_NOTE\" (\"ID\") VALUES (1); --", "ID", "Table \"T_NOTE\" (\"ID\") VALUES (1"},
      {"T NOTE", "ID", "Table \"T NOTE\" cannot be imported: its name is not a plain identifier"},
      {"T_NOTE;DROP", "ID", "Table \"T_NOTE;DROP\" cannot be imported"},
      {"T_NOTE", "ID\"", "Table \"T_NOTE\" cannot be imported: its field name \"ID\"\" is not"},
      {"T_NOTE", "ID X", "its field name \"ID X\" is not a plain identifier"},
      {"T_NOTE", "ID;", "its field name \"ID;\" is not a plain identifier"},
      {"1T", "ID", "Table \"1T\" cannot be imported"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Table + " / " + c.Field);
    // A valid T_ITEM table comes first; that it stays unchanged and no registry entry appears
    // shows the name check covers the whole file before the first change and before any status is
    // recorded.
    this->WriteFile({{"T_ITEM", ItemFields(), {Item(kRowInsert, "9", "new")}},
                     {c.Table, {{c.Field, kStorageNumber, true}}, {{kRowInsert, {Num("1")}}}}});
    try {
      this->Import();
      ADD_FAILURE() << "no error";
    } catch (const TImporter::EImportError& error) {
      EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
    }
    EXPECT_EQ(this->Items(), (std::vector<std::string>{"1|old one|NULL", "2|old two|NULL"}));
    EXPECT_EQ(this->Registered(), std::nullopt);
  }
}

// Each case puts a valid T_NOTE table first, so the unchanged T_NOTE shows that the checks of
// every table finish before any table is applied.
TYPED_TEST(Importer, DataOfAnotherSiteFailsTheCheckBeforeAnyChange) {
  struct TCase {
    std::string Name;
    std::string GUID;
    std::vector<TTestRow> Rows;
    std::string Message;
  };
  TTestRow foreignGUID = Removal("2");
  foreignGUID.Values[4] = std::string("FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
  // Cases: a file header made for another client, a row of issuer 13 (reported as row 2, counting
  // from 1), a NULL issuer, and a removal whose CLIENT_GUID is foreign.
  const std::vector<TCase> cases = {
      {"foreign file",
       "{FFFFFFFF-89AB-CDEF-0123-456789ABCDEF}",
       {Item(kRowInsert, "9", "new")},
       "was made for client {FFFFFFFF-89AB-CDEF-0123-456789ABCDEF}, not for this site's client "
       "{01234567-89AB-CDEF-0123-456789ABCDEF}"},
      {"another issuer",
       kClientGUID,
       {Item(kRowInsert, "9", "new"), Item(kRowInsert, "10", "x", TNull{}, Num("13"))},
       "Table \"T_ITEM\", row 2, field \"EMITENT_ID\": the value 13 is not this site's issuer "
       "number 12"},
      {"NULL issuer",
       kClientGUID,
       {Item(kRowUpdate, "10", "x", TNull{}, TNull{})},
       "row 1, field \"EMITENT_ID\": the value NULL is not this site's issuer number 12"},
      {"foreign GUID on a removal",
       kClientGUID,
       {foreignGUID},
       "field \"CLIENT_GUID\": the client GUID \"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\" is not this "
       "site's " +
           kClientDigits}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    this->WriteFile({{"T_NOTE",
                      {{"ID", kStorageNumber, true}, {"TEXT", kStorageText}},
                      {{kRowInsert, {Num("8"), std::string("new")}}}},
                     {"T_ITEM", ItemFields(), c.Rows}},
                    c.GUID);
    try {
      this->Import();
      ADD_FAILURE() << "no error";
    } catch (const TImporter::ECheckError& error) {
      // Site failures arrive as ECheckError, the subclass of EImportError.
      EXPECT_NE(std::string(error.what()).find(c.Message), std::string::npos) << error.what();
    }
    EXPECT_EQ(this->Rows("SELECT \"ID\" FROM \"T_NOTE\""), std::vector<std::string>{"7"});
    EXPECT_EQ(this->Items(), (std::vector<std::string>{"1|old one|NULL", "2|old two|NULL"}));
    EXPECT_EQ(this->Registered(), std::nullopt);
  }
}

// A removal binds only its key, so a checked number outside the key is not
// checked there; a skipped row is not checked at all.
TYPED_TEST(Importer, RemovalsAndSkippedRowsAreCheckedOnlyWhereTheyBind) {
  // The removal's EMITENT_ID of 99 lies outside its key and the skipped row is never bound, so
  // neither is checked: the import succeeds, 2 is removed and 3 is not written.
  TTestRow removal = Removal("2");
  removal.Values[3] = Num("99");
  TTestRow skipped = Item(kRowSkip, "3", "x", TNull{}, Num("99"));
  this->WriteFile({{"T_ITEM", ItemFields(), {removal, skipped}}});
  this->Import();
  EXPECT_EQ(this->Items(), (std::vector<std::string>{"1|old one|NULL"}));
}

// A failure while a table is applied keeps the tables committed before it,
// rolls that table back whole, leaves the tables after it as they were and
// records the export as FAILED.
TYPED_TEST(Importer, AFailureKeepsEarlierTablesAndRecordsFailed) {
  // T_KEYS is committed first; T_ITEM fails on its second row's empty NAME after row 9 was written
  // in the same table, and T_NOTE, which would remove 7, is never reached.
  this->WriteFile({{"T_KEYS",
                    {{"A", kStorageNumber, true}, {"B", kStorageText, true}},
                    {{kRowInsert, {Num("5"), std::string("kept")}}}},
                   {"T_ITEM",
                    ItemFields(),
                    {Item(kRowInsert, "9", "applied, then rolled back"),
                     Item(kRowInsert, "10", "")}},  // NAME is NOT NULL
                   {"T_NOTE",
                    {{"ID", kStorageNumber, true}, {"TEXT", kStorageText}},
                    {{kRowDelete, {Num("7"), TNull{}}}}}});
  // The database error reaches the caller as it is, not wrapped as an EImportError.
  EXPECT_THROW(this->Import(), EDatabaseError);
  EXPECT_EQ(this->Rows("SELECT \"A\", \"B\" FROM \"T_KEYS\""),
            (std::vector<std::string>{"5|kept"}));
  EXPECT_EQ(this->Items(), (std::vector<std::string>{"1|old one|NULL", "2|old two|NULL"}));
  EXPECT_EQ(this->Rows("SELECT \"ID\", \"TEXT\" FROM \"T_NOTE\""),
            (std::vector<std::string>{"7|kept"}));
  // Both the registry and the caller's descriptor end as FAILED.
  EXPECT_EQ(this->Registered(), TExportStatus::FAILED);
  EXPECT_EQ(this->descriptor_.Status, TExportStatus::FAILED);
}

// A clock that moves 600 ms each time it is read; sleeping only records.
class TReadMovesClock final : public TEnv {
 public:
  // Starts at 1 s and adds 600 ms per read, so any two reads are more than a second apart.
  uint64_t NowMicros() override { return now_ += 600'000; }
  // A fixed wall clock, so no result depends on the real time.
  int64_t WallMicros() override { return 1'700'000'000'000'000; }
  void SleepForMicroseconds(uint64_t micros) override { Sleeps.push_back(micros); }
  std::vector<uint64_t> Sleeps;

 private:
  uint64_t now_ = 1'000'000;
  TEnvOverride guard_{*this};
};

// On a server the listed tables are committed every second while they are
// applied (the clock is read every 256 rows), so a failure keeps what was
// committed before it; a client commits the table only at its end.
TYPED_TEST(Importer, AServerCommitsTheListedTablesEverySecond) {
  // A table of its own whose TEXT is NOT NULL, so row 600's empty text fails after 599 good rows.
  this->session_.ExecuteScript(
      "CREATE TABLE \"T_PAYMENT\" (\"ID\" NUMERIC(10) NOT NULL PRIMARY KEY, \"TEXT\" "
      "VARCHAR(20) NOT NULL)");
  this->session_.Commit();
  std::vector<TTestRow> rows;
  for (int id = 1; id <= 600; ++id)
    rows.push_back({kRowInsert, {Num(std::to_string(id)), std::string(id == 600 ? "" : "x")}});
  this->WriteFile({{"T_PAYMENT", {{"ID", kStorageNumber, true}, {"TEXT", kStorageText}}, rows}});
  for (TReplicationRole role : {TReplicationRole::CLIENT, TReplicationRole::SERVER}) {
    this->profile_.Replication.Role = role;
    // A new clock per role, so both runs start from the same reading.
    TReadMovesClock clock;
    EXPECT_THROW(this->Import(role == TReplicationRole::SERVER ? "" : "5.13.0"), EDatabaseError);
    bool server = role == TReplicationRole::SERVER;
    // With the clock read at the start and every 256 rows, the read at row 256 is 600 ms in and
    // the read at row 512 is 1.2 s in, the first past a second, so the server commits rows 1 to
    // 512 before row 600 fails; the client commits nothing.
    EXPECT_EQ(this->Rows("SELECT COUNT(*) FROM \"T_PAYMENT\""),
              std::vector<std::string>{server ? "512" : "0"});
    // Only the server records a sleep, exactly one of 50,000 µs.
    EXPECT_EQ(clock.Sleeps, server ? std::vector<uint64_t>{50'000} : std::vector<uint64_t>{});
    EXPECT_EQ(this->Registered(), TExportStatus::FAILED);
  }
}

// An unparsable version text fails with a message naming it, before the registry or any table is
// touched.
TYPED_TEST(Importer, AMalformedVersionTextFailsBeforeAnythingIsRecorded) {
  this->WriteFile({{"T_ITEM", ItemFields(), {Item(kRowInsert, "9", "new")}}});
  try {
    this->Import("5.x1.2");
    ADD_FAILURE() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(std::string(error.what()).find("5.x1.2"), std::string::npos) << error.what();
  }
  EXPECT_EQ(this->Items(), (std::vector<std::string>{"1|old one|NULL", "2|old two|NULL"}));
  EXPECT_EQ(this->Registered(), std::nullopt);
}

// QM_REPORT_STATE has an own line (12/3), a line of another site (14/1) and one with no issuer;
// QM_REPORT_ACCOUNTS is empty; the summary rows are open only, closed only, and both; UNKNOWN is a
// field with no matching column.
std::vector<TTestTable> ReportAndSummaryTables() {
  std::vector<TTestField> report = {
      {"EMITENT_ID", kStorageNumber},  {"FILIAL_ID", kStorageNumber}, {"LINE_CODE", kStorageText},
      {"LINE_DATE", kStorageDateTime}, {"LINE_NAME", kStorageText},   {"AMOUNT", kStorageNumber},
      {"QUANTITY", kStorageNumber},    {"REFERENCE", kStorageBinary}, {"UNKNOWN", kStorageText}};
  double day = EncodeDate(2024, 5, 1);
  auto line = [&](const char* emitent, const char* filial, const char* code, const char* amount) {
    return TTestRow{
        kRowInsert,
        {Num(emitent), Num(filial), std::string(code), TDate{day}, std::string("Остаток"),
         Num(amount), Num("3"), TBytes{"\xCA\xFE"}, std::string("ignored")}};
  };
  std::vector<TTestField> summary = {
      {"CODE", kStorageText},          {"EMITENT_ID", kStorageNumber},
      {"FILIAL_ID", kStorageNumber},   {"SUMMARY_DATE", kStorageDateTime},
      {"ACCOUNT_NO", kStorageNumber},  {"ITEM_COUNT", kStorageNumber},
      {"IS_CLOSED", kStorageNumber},   {"IS_OPEN", kStorageNumber},
      {"CLOSED_ON", kStorageDateTime}, {"TOTAL", kStorageNumber}};
  auto sum = [&](const char* code, const char* closed, const char* open) {
    return TTestRow{kRowInsert,
                    {std::string(code), Num("12"), Num("3"), TDate{day}, Num("40817.6"), Num("5"),
                     Num(closed), Num(open), TDate{day}, Num("1234567.89")}};
  };
  return {{"QM_REPORT_STATE",
           report,
           {line("12", "3", "OWN", "10.50"), line("14", "1", "OTHER", "20"),
            TTestRow{kRowInsert,
                     {TNull{}, Num("1"), std::string("NOSITE"), TDate{day}, std::string(""),
                      TNull{}, TNull{}, TBytes{}, std::string("")}}}},
          {"QM_REPORT_ACCOUNTS", report, {}},
          {"QM_REPORT_SUMMARY",
           summary,
           {sum("OPEN", "0", "1"), sum("SHUT", "1", "0"), sum("BOTH", "1", "1")}},
          {"T_NOTE",
           {{"ID", kStorageNumber, true}, {"TEXT", kStorageText}},
           {{kRowInsert, {Num("8"), std::string("new")}}}}};
}

// On a client the report lines are stored with their table name, 10.50 reads back as 10.5 and the
// binary reference as hex, while the line without an issuer is logged at level 1 and skipped.
TYPED_TEST(Importer, AClientAppliesTheReportTablesAndTheSummaryBeforeItsTables) {
  this->WriteFile(ReportAndSummaryTables());
  this->Import("5.13.0");
  EXPECT_EQ(this->Rows("SELECT report_table, emitent_id, filial_id, line_code, line_date, "
                       "line_name, amount, quantity, reference FROM qm_report_lines ORDER BY "
                       "line_code"),
            (std::vector<std::string>{
                "QM_REPORT_STATE|14|1|OTHER|2024-05-01 00:00:00|Остаток|20|3|CAFE",
                "QM_REPORT_STATE|12|3|OWN|2024-05-01 00:00:00|Остаток|10.5|3|CAFE"}));
  EXPECT_NE(this->log_.find("1 Report line QM_REPORT_STATE ?/1 NOSITE not written: the line has "
                            "no EMITENT_ID, FILIAL_ID or LINE_CODE"),
            std::string::npos)
      << this->log_;
  // Open and closed rows only; a closed row's total is 0.
  EXPECT_EQ(this->Rows("SELECT code, emitent_id, filial_id, summary_date, account_no, "
                       "item_count, closed, total FROM qm_summary ORDER BY code"),
            (std::vector<std::string>{"OPEN|12|3|2024-05-01 00:00:00|40818|5|0|1234567.89",
                                      "SHUT|12|3|2024-05-01 00:00:00|40818|5|1|0"}));
  // The ordinary table T_NOTE is still applied after the report and summary tables.
  EXPECT_EQ(this->Rows("SELECT \"ID\" FROM \"T_NOTE\" ORDER BY \"ID\""),
            (std::vector<std::string>{"7", "8"}));
  // A client does not run the issuer-key code generation.
  EXPECT_EQ(this->log_.find("Code generation"), std::string::npos) << this->log_;
}

// The summary is read by position, so its columns must have the expected
// types; a client import fails before anything is recorded.
TYPED_TEST(Importer, ASummaryOfAnotherLayoutFailsTheImport) {
  // The summary has 2 fields where 10 are read by position.
  this->WriteFile({{"QM_REPORT_SUMMARY",
                    {{"CODE", kStorageText}, {"EMITENT_ID", kStorageText}},
                    {{kRowInsert, {std::string("X"), std::string("12")}}}},
                   {"T_ITEM", ItemFields(), {Item(kRowInsert, "9", "new")}}});
  try {
    this->Import();
    ADD_FAILURE() << "no error";
  } catch (const TImporter::EImportError& error) {
    EXPECT_STREQ(error.what(), "Table \"QM_REPORT_SUMMARY\" has 2 fields, not 10");
  }
  // The failure is logged at level 0 with the table's name before it is raised.
  EXPECT_NE(this->log_.find("0 Applying table QM_REPORT_SUMMARY failed: Table"), std::string::npos)
      << this->log_;
  EXPECT_EQ(this->Items(), (std::vector<std::string>{"1|old one|NULL", "2|old two|NULL"}));
  EXPECT_EQ(this->Registered(), std::nullopt);
}

// The site's own line is replaced, with its quantity only from version 5.13.
TYPED_TEST(Importer, TheOwnReportLineIsReplacedAsTheVersionAllows) {
  // An own line (12/3) and another site's line (14/1), both with amount 1 and quantity 1.
  this->session_.ExecuteScript(
      "INSERT INTO qm_report_lines (report_table, emitent_id, filial_id, line_code, amount, "
      "quantity) VALUES ('QM_REPORT_STATE', 12, 3, 'OWN', 1, 1), ('QM_REPORT_STATE', 14, 1, "
      "'OTHER', 1, 1)");
  this->session_.Commit();
  this->WriteFile(ReportAndSummaryTables());
  // Version 5.12.9 is below 5.13: the own line takes the file's amount 10.5 but keeps its quantity
  // 1, and the other site's line is left as it was.
  this->Import("5.12.9");
  EXPECT_EQ(this->Rows("SELECT line_code, amount, quantity FROM qm_report_lines ORDER BY "
                       "line_code"),
            (std::vector<std::string>{"OTHER|1|1", "OWN|10.5|1"}));
}

TYPED_TEST(Importer, AServerImportSkipsTheReportTablesAndTheSummary) {
  this->WriteFile(ReportAndSummaryTables());
  // A server passes an empty version text and, instead of the report tables, runs the code
  // generation, which logs at level 3 when no record needs a code.
  this->profile_.Replication.Role = TReplicationRole::SERVER;
  this->Import("");
  EXPECT_EQ(this->Rows("SELECT line_code FROM qm_report_lines"), std::vector<std::string>{});
  EXPECT_EQ(this->Rows("SELECT code FROM qm_summary"), std::vector<std::string>{});
  EXPECT_EQ(this->Rows("SELECT \"ID\" FROM \"T_NOTE\" ORDER BY \"ID\""),
            (std::vector<std::string>{"7", "8"}));
  EXPECT_EQ(this->Registered(), TExportStatus::SUCCESS);
  // The site has no record that needs a code.
  EXPECT_NE(this->log_.find("3 Code generation: There are no records to process"),
            std::string::npos)
      << this->log_;
}

// The merge steps are called on their own: the test connects the worker's session, opens the
// reader, fills the row lists and commits at the end, since the steps do not commit.
TYPED_TEST(Importer, TheMergeStepsWriteRatesLimitsAndTariffs) {
  double day = EncodeDate(2024, 6, 1);
  std::vector<TTestField> tariffFields = {{"TARIFF_CODE", kStorageText},
                                          {"TARIFF_NAME", kStorageText},
                                          {"VALID_FROM", kStorageDateTime}};
  TTestRow tariff{kRowInsert, {std::string("T1"), std::string("Базовый"), TDate{day}}};
  // EMITENT_ID, FILIAL_ID and TARIFF_KIND are NULL in the file, followed by twenty fees of which
  // only FEE_1 is set.
  for (const char* name : {"EMITENT_ID", "FILIAL_ID", "TARIFF_KIND"}) {
    tariffFields.push_back({name, kStorageNumber});
    tariff.Values.push_back(TNull{});
  }
  for (int i = 1; i <= 20; ++i) {
    tariffFields.push_back({"FEE_" + std::to_string(i), kStorageNumber});
    tariff.Values.push_back(i == 1 ? Testing::TTestValue{Num("0.0001")} : TNull{});
  }
  std::vector<TTestField> limitFields;
  TTestRow limit{kRowInsert, {}};
  // Eleven numeric limit fields, with only L0 set.
  for (int i = 0; i < 11; ++i) {
    limitFields.push_back({"L" + std::to_string(i), kStorageNumber});
    limit.Values.push_back(i == 0 ? Testing::TTestValue{Num("7.6")} : TNull{});
  }
  this->WriteFile({{"QM_RATES",
                    {{"RATE_ID", kStorageNumber},
                     {"SOURCE_ID", kStorageNumber},
                     {"CURRENCY", kStorageText},
                     {"BASE_CURRENCY", kStorageText},
                     {"SCALE", kStorageNumber},
                     {"RATE", kStorageNumber},
                     {"SPREAD", kStorageNumber},
                     {"VALID_FROM", kStorageDateTime},
                     {"VALID_TO", kStorageDateTime},
                     {"PUBLISHED_ON", kStorageDateTime}},
                    {{kRowInsert,
                      {Num("1"), Num("2"), std::string("USD"), std::string("RUB"), Num("100.4"),
                       Num("91.2345678901"), TNull{}, TDate{day}, TDate{0.0}, TDate{day}}}}},
                   {"QM_LIMITS", limitFields, {limit}},
                   {"QM_TARIFFS", tariffFields, {tariff}}});
  TImporter importer(this->profile_);
  // Import connects its session itself; calling the steps directly needs the session connected
  // first.
  importer.ConnectSession();
  TExportReader reader;
  reader.Open(JoinPath(this->homeDir_.InboxFolder(), this->descriptor_.DataFileName()));
  TImportRowLists lists = FillImportRowLists(reader);
  importer.ApplyFixedTable2(this->homeDir_, reader, "5.13.0", lists);
  importer.ApplyFixedTable3(this->homeDir_, reader, "5.13.0", lists);
  importer.ApplyFixedTable4(this->homeDir_, reader, "5.13.0", lists);
  importer.Session().Commit();
  // SCALE 100.4 is stored as 100, the NULL spread stays NULL and the zero VALID_TO date becomes
  // NULL.
  EXPECT_EQ(this->Rows("SELECT currency, base_currency, scale, rate, spread, valid_from, "
                       "valid_to, published_on FROM qm_rates"),
            (std::vector<std::string>{
                "USD|RUB|100|91.2345678901|NULL|2024-06-01 00:00:00|NULL|2024-06-01 00:00:00"}));
  // L0's 7.6 becomes limit_id 8 and the NULL fields become 0.
  EXPECT_EQ(this->Rows("SELECT limit_id, emitent_id, day_limit, used_year FROM qm_limits"),
            (std::vector<std::string>{"8|0|0|0"}));
  // The NULL issuer and filial become 0, the NULL kind becomes -1, FEE_1 keeps 0.0001 and FEE_2
  // stays NULL.
  EXPECT_EQ(this->Rows("SELECT tariff_code, tariff_name, emitent_id, filial_id, tariff_kind, "
                       "fee_01, fee_02 FROM qm_tariffs"),
            (std::vector<std::string>{"T1|Базовый|0|0|-1|0.0001|NULL"}));
}

}  // namespace
}  // namespace Quillomar
