/*
 * Runs the exporter against every test database backend, each test with a freshly installed site
 * schema and its own home folder, and checks what reaches the file, the folders and the export
 * registry. The fixture fills the descriptor, the meta file and the parameter list. Export() runs
 * one TExporter and records its events and counter values, and ExportError() turns a failure into
 * its message. Results are read back through TAdvancedReader and flattened by Rows() into
 * "kind:value|value" strings, so a whole table is compared in one expectation.
 */
#include "jobs/exporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "archive/test_time_zone.h"
#include "container/advreader.h"
#include "container/oracle_number.h"
#include "db/dmodule.h"
#include "db/site_schema.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"
#include "jobs/export_texts.h"
#include "platform/date_time.h"
#include "platform/fake_env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

// Both are 32 hexadecimal characters; the header test expects them unchanged, and the malformed-id
// test alters them.
constexpr const char* kExportID = "0123456789ABCDEF0123456789ABCDEF";
constexpr const char* kPrevExportID = "FEDCBA9876543210FEDCBA9876543210";

// One value read back, as text: numbers exactly, dates as day numbers.
std::string ValueText(TTableReader& table, size_t field) {
  switch (table.FieldType(field)) {
    case kStorageNumber: {
      TOraNumber number = table.FieldNumber(field);
      return IsNullNumber(number.data()) ? "NULL" : NumberToText(number.data());
    }
    case kStorageDateTime: {
      double value;
      std::memcpy(&value, table.FieldData(field), sizeof value);
      return std::to_string(value);
    }
    default:
      return table.FieldAsText(field);
  }
}

// Every row of a table as "kind:value|value|...".
std::vector<std::string> Rows(TTableReader& table) {
  std::vector<std::string> rows;
  for (uint64_t r = 0; r < table.RowCount(); ++r) {
    table.SetRow(r);
    // The row kind comes before the colon: the value row ('a', 1.5) of a full export reads
    // "0:a|1.5".
    std::string row = std::to_string(table.Row()->Kind()) + ":";
    for (size_t f = 0; f < table.FieldCount(); ++f) row += (f ? "|" : "") + ValueText(table, f);
    rows.push_back(row);
  }
  return rows;
}

// The alias is derived from the name, and the target type is set equal to the field type, so tests
// need give only name and type.
TFieldParams& AddField(TTableParams& table, const std::string& name, TFieldType type) {
  TFieldParams& field = table.Fields.Add();
  field.FieldName = name;
  field.Alias = name + " alias";
  field.FieldType = type;
  field.TargetType = type;
  return field;
}

template <class Database>
class Exporter : public ::testing::Test {
 protected:
  // Picks the SQL types and values each backend accepts, e.g. TIMESTAMP versus DATETIME.
  static constexpr bool kPostgreSQL = Database::kBackend == TDbBackend::POSTGRESQL;

  void SetUp() override {
    QUILLOMAR_REQUIRE_DATABASE(database_);
    session_.Connect("", "", database_.Identifier());
    // Emitent 12 and filial 3 here, in the home directory and in the descriptor all match, so the
    // export is for this site.
    InstallSiteSchema(session_, 12, 3, "5.12.0");
    session_.Commit();
    profile_.Database.SID = database_.Identifier();
    homeDir_.EmitentID = 12;
    homeDir_.FilialID = 3;
    homeDir_.ClientGUID = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    homeDir_.Path = folder_.Path();
    for (const std::string& path : {homeDir_.WorkFolder(), homeDir_.PendingFolder()})
      ForceDirectories(path);
    descriptor_.ExportID = kExportID;
    descriptor_.PrevExportID = kPrevExportID;
    descriptor_.EmitentID = 12;
    descriptor_.FilialID = 3;
    descriptor_.ChangeID = 7;
    descriptor_.Type = TExportType::FULL;
    WriteMeta("5.12.0");
  }

  // Version 4 and this GUID are what the header test reads back; only the client version varies
  // between tests.
  void WriteMeta(const std::string& clientVersion) {
    TMetaConfig meta;
    meta.Version = 4;
    meta.GUID = "{11111111-2222-3333-4444-555555555555}";
    meta.VersionControl.OC.Version = clientVersion;
    metaPath_ = folder_ / "meta.met";
    WriteWholeFile(metaPath_, meta.SaveToString());
  }

  void Run(const std::string& sql) {
    session_.ExecuteScript(sql);
    session_.Commit();
  }

  // Keeps the worker's events as texts.
  void Export(TExportSide side = TExportSide::SERVER) {
    TExporter exporter(profile_, side);
    exporter.Events.OnStarted = [&](TWorker&) { events_.push_back("started"); };
    exporter.Events.OnFinished = [&](TWorker&) { events_.push_back("finished"); };
    exporter.Events.OnStatus = [&](TWorker&, const std::string& a, const std::string& b) {
      events_.push_back(a + " " + b);
    };
    exporter.Events.OnCounter = [&](TWorker&, int64_t count, int64_t) { counts_.push_back(count); };
    // Any log message above DEBUG level fails the test, so a successful export is also a quiet
    // one.
    exporter.Events.OnLog = [&](TWorker&, TLoggingLevel level, const std::string&,
                                const std::string&,
                                const THomeDirConfig*) { EXPECT_EQ(level, TLoggingLevel::DEBUG); };
    exporter.Export(descriptor_, metaPath_, homeDir_, params_);
  }

  // The "no error" string makes a message check fail visibly when the export unexpectedly
  // succeeds.
  std::string ExportError(TExportSide side = TExportSide::SERVER) {
    try {
      Export(side);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "no error";
  }

  std::string PendingFile() const {
    return JoinPath(homeDir_.PendingFolder(), descriptor_.DataFileName());
  }
  std::string WorkFile() const {
    return JoinPath(homeDir_.WorkFolder(), descriptor_.DataFileName());
  }

  bool Registered(TExportStatus status) {
    TExportFile found;
    TDM dm;
    bool exists = dm.FindExport(session_, kExportID, found);
    // Rolls back so that the lookup leaves no transaction open on the session the tests keep
    // using.
    session_.Rollback();
    return exists && found.Status == status;
  }

  std::vector<std::string> FolderFiles(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // Sorted so that comparisons do not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // A table of one text and one number field, "name" the key.
  TTableParams& AddSimpleTable(const std::string& target, const std::string& table) {
    // Each such table holds one row, ('a', 1.5).
    Run("CREATE TABLE " + table + " (name VARCHAR(10), amount NUMERIC(12,2))");
    Run("INSERT INTO " + table + " VALUES ('a', 1.5)");
    TTableParams& params = params_.Tables.Add();
    params.Target = target;
    params.Alias = target;
    params.Source = "SELECT name, amount FROM " + table;
    AddField(params, "NAME", TFieldType::STRING);
    AddField(params, "AMOUNT", TFieldType::NUMBER);
    return params;
  }

  Database database_;
  TDbSession session_;
  TTestFolder folder_;
  TProfile profile_;
  THomeDirConfig homeDir_;
  TExportFile descriptor_;
  TExportParams params_;
  std::string metaPath_;
  std::vector<std::string> events_;
  std::vector<int64_t> counts_;
};

TYPED_TEST_SUITE(Exporter, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

TYPED_TEST(Exporter, AnEmptyParameterListGivesAHeaderOnlyFileThatIsRegisteredAndPlaced) {
  // The fake clock fixes the header's creation time that is checked below.
  TFakeEnv env(1'000'000, 1'394'494'200'123'000);  // 2014-03-10 23:30:00.123 UTC
  this->Export();
  std::string content = ReadWholeFile(this->PendingFile());
  // 90 bytes is the header alone: the empty list gives TableCount 0, yet the file is still
  // registered and placed.
  EXPECT_EQ(content.size(), 90u);
  EXPECT_EQ(
      ReadWholeFile(JoinPath(this->homeDir_.PendingFolder(), this->descriptor_.MetaFileName())),
      ReadWholeFile(this->metaPath_));
  EXPECT_TRUE(this->FolderFiles(this->homeDir_.WorkFolder()).empty());
  EXPECT_EQ(this->descriptor_.Status, TExportStatus::PENDING);
  EXPECT_TRUE(this->Registered(TExportStatus::PENDING));
  TAdvancedReader reader(this->PendingFile());
  const TFileHeader& header = reader.Reader().FileHeader();
  EXPECT_EQ(header.Version, 2);
  EXPECT_EQ(header.MetaVersion, 4);
  EXPECT_EQ(GUIDToText(header.MetaGUID), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(ExportIDFromBytes(header.ExportID), kExportID);
  EXPECT_EQ(ExportIDFromBytes(header.PrevExportID), kPrevExportID);
  EXPECT_EQ(header.EmitentID, 12);
  EXPECT_EQ(header.FilialID, 3);
  EXPECT_EQ(header.TableCount, 0);
  EXPECT_EQ(SystemTimeText(header.CreatedUTC), "2014-03-10 23:30:00.123");
  EXPECT_EQ(GUIDToText(header.ClientGUID), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(this->events_, (std::vector<std::string>{"started", "finished"}));
}

// The machine's zone is Moscow while the descriptor's filter period is UTC, so local dates must be
// converted before the macros are expanded.
TYPED_TEST(Exporter, SourcesSelectTheFilterPeriodInTheMachinesLocalTime) {
  TTestTimeZone zone(kMoscowZone);
  this->Run("CREATE TABLE dated (id INTEGER, d " +
            std::string(TestFixture::kPostgreSQL ? "TIMESTAMP" : "DATETIME") + ")");
  TDbStatement insert(this->session_, "INSERT INTO dated VALUES (:ID, :D)");
  const double dates[] = {EncodeDate(2014, 3, 2) + EncodeTime(0, 10, 0, 0),
                          EncodeDate(2014, 3, 2) + EncodeTime(0, 20, 0, 0),
                          EncodeDate(2014, 3, 11) + EncodeTime(2, 29, 0, 0),
                          EncodeDate(2014, 3, 11) + EncodeTime(2, 31, 0, 0)};
  for (int i = 0; i < 4; ++i) {
    insert.Param("ID").SetInteger(i + 1);
    insert.Param("D").SetDateTime(dates[i]);
    insert.Execute();
  }
  this->session_.Commit();
  TTableParams& table = this->params_.Tables.Add();
  table.Target = "DATED";
  table.Source =
      "SELECT id FROM dated WHERE d >= '{QM:FilterFrom}' AND d <= '{QM:FilterTo}' ORDER BY id";
  AddField(table, "ID", TFieldType::NUMBER);
  // UTC in the descriptor: 2014-03-01 21:15 to 2014-03-10 23:30, three hours behind Moscow.
  this->descriptor_.GMTBias = 0;
  this->descriptor_.FilterDateFrom = EncodeDate(2014, 3, 1) + EncodeTime(21, 15, 0, 0);
  this->descriptor_.FilterDateTo = EncodeDate(2014, 3, 10) + EncodeTime(23, 30, 0, 0);
  this->Export();
  TAdvancedReader reader(this->PendingFile());
  // Rows 1 to 4 are 21:10, 21:20, 23:29 and 23:31 in UTC; only the middle two fall within 21:15 to
  // 23:30.
  EXPECT_EQ(Rows(reader.Table(0)), (std::vector<std::string>{"0:2", "0:3"}));
}

TYPED_TEST(Exporter, ValuesReachTheFileExactly) {
  const std::string binary = TestFixture::kPostgreSQL ? "BYTEA" : "BLOB";
  this->Run("CREATE TABLE accounts (id BIGINT, title VARCHAR(12), amount NUMERIC(24,6), opened " +
            std::string(TestFixture::kPostgreSQL ? "TIMESTAMP" : "DATETIME") + ", tag " + binary +
            ", note VARCHAR(5), excl$helper INTEGER)");
  TDbStatement insert(
      this->session_,
      "INSERT INTO accounts VALUES (:ID, :TITLE, :AMOUNT, :OPENED, :TAG, :NOTE, 0)");
  insert.Param("ID").SetInteger(-9000000000000000000LL);
  insert.Param("TITLE").SetText("Счёт №1");
  // PostgreSQL's NUMERIC keeps all 24 digits; SQLite gets a value a double holds exactly.
  insert.Param("AMOUNT").SetDecimal(TestFixture::kPostgreSQL ? "123456789012345678.123456"
                                                             : "12345.25");
  insert.Param("OPENED").SetDateTime(EncodeDate(2014, 3, 10) + EncodeTime(23, 30, 0, 0));
  insert.Param("TAG").SetBytes(std::string("\x00\xFF\x10", 3));
  insert.Param("NOTE").SetText("abcde");
  insert.Execute();
  insert.Param("ID").SetInteger(2);
  for (const char* name : {"TITLE", "AMOUNT", "OPENED", "TAG", "NOTE"})
    insert.Param(name).SetNull();
  insert.Execute();
  this->session_.Commit();

  TTableParams& table = this->params_.Tables.Add();
  table.Target = "ACCOUNTS";
  table.Alias = "Accounts";
  table.Source =
      "SELECT id, title, amount, opened, tag, note, excl$helper FROM accounts ORDER BY id";
  // EMITENT_ID reappears as check type 1 in the field header below.
  AddField(table, "id", TFieldType::NUMBER).CheckType = TCheckType::EMITENT_ID;
  AddField(table, "Title", TFieldType::STRING);
  AddField(table, "AMOUNT", TFieldType::NUMBER);
  AddField(table, "OPENED", TFieldType::DATETIME);
  AddField(table, "TAG", TFieldType::RAW);
  AddField(table, "NOTE", TFieldType::CHAR);
  AddField(table, "EXCL$HELPER", TFieldType::NUMBER);
  // Listed in upper case it marks the field, in lower case it does not.
  table.PrimaryKey.Fields.Add().FieldName = "ID";
  table.PrimaryKey.Fields.Add().FieldName = "title";
  this->Export();

  TAdvancedReader reader(this->PendingFile());
  ASSERT_EQ(reader.TableCount(), 1u);
  TTableReader& accounts = reader.Table(0);
  EXPECT_EQ(StoredName(accounts.Header().TableName), "ACCOUNTS");
  EXPECT_EQ(StoredName(accounts.Header().TableAlias), "Accounts");
  const TTableHeader& header = accounts.Header();
  // Seven fields are listed, but EXCL$HELPER does not reach the file.
  ASSERT_EQ(header.FieldCount, 6);
  const struct {
    const char* name;
    uint8_t storage, size, key, check;
  } fields[] = {{"ID", 1, 22, 1, 1},    {"TITLE", 0, 12, 0, 0}, {"AMOUNT", 1, 22, 0, 0},
                {"OPENED", 2, 8, 0, 0}, {"TAG", 3, 0, 0, 0},    {"NOTE", 0, 5, 0, 0}};
  for (size_t f = 0; f < 6; ++f) {
    EXPECT_EQ(StoredName(header.Fields[f].FieldName), fields[f].name);
    EXPECT_EQ(header.Fields[f].StorageType, fields[f].storage) << f;
    if (fields[f].size) {
      EXPECT_EQ(header.Fields[f].FieldSize, fields[f].size) << f;
    }
    EXPECT_EQ(header.Fields[f].IsKey, fields[f].key) << f;
    EXPECT_EQ(header.Fields[f].CheckType, fields[f].check) << f;
  }
  std::string amount = TestFixture::kPostgreSQL ? "123456789012345678.123456" : "12345.25";
  std::string opened = std::to_string(EncodeDate(2014, 3, 10) + EncodeTime(23, 30, 0, 0));
  // In the second row a null date reads back as 0.0 while the other nulls print as NULL; TAG's
  // bytes print as hex.
  EXPECT_EQ(Rows(accounts),
            (std::vector<std::string>{
                "0:-9000000000000000000|Счёт №1|" + amount + "|" + opened + "|00FF10|abcde",
                "0:2|NULL|NULL|" + std::to_string(0.0) + "|NULL|NULL"}));
  // One count after the first row and the final count of 2.
  EXPECT_EQ(this->counts_, (std::vector<int64_t>{1, 2}));
}

TYPED_TEST(Exporter, IncrementalRowsGetTheirKindFromTheChangeColumns) {
  this->Run("CREATE TABLE changes (id INTEGER, flag INTEGER, ins BIGINT, upd BIGINT, del BIGINT)");
  this->Run(
      "INSERT INTO changes VALUES (1, 0, 3, 9, 4), (2, 2, 3, 9, 4), (3, 0, 9, 3, 4), "
      "(4, 0, 1, 2, 5), (5, 1, 1, 2, 5)");
  TTableParams& table = this->params_.Tables.Add();
  table.Target = "CHANGES";
  // The lower-case aliases show that the change column names are matched regardless of case;
  // {QM:ChangeID} expands to the descriptor's 7, so ins < 107 keeps all five rows.
  table.Source =
      "SELECT id, flag AS qm_row_flag, ins AS qm_insert_change, upd AS qm_update_change, del AS "
      "qm_delete_change FROM changes WHERE ins < {QM:ChangeID} + 100 ORDER BY id";
  AddField(table, "ID", TFieldType::NUMBER);
  this->descriptor_.Type = TExportType::INCREMENTAL;
  this->Export();
  TAdvancedReader reader(this->PendingFile());
  // With flag 0, the greatest change number picks the kind: insert gives 0 (row 3), update 1 (row
  // 1), delete 2 (row 4); rows 2 and 5, flagged 2 and 1, come out 0 and 3.
  EXPECT_EQ(Rows(reader.Table(0)), (std::vector<std::string>{"1:1", "0:2", "0:3", "2:4", "3:5"}));
}

TYPED_TEST(Exporter, ARowWithoutASingleGreatestChangeFailsAndLeavesNoFile) {
  this->Run("CREATE TABLE changes (id INTEGER, flag INTEGER, ins BIGINT, upd BIGINT, del BIGINT)");
  // Insert and update tie at 5, so no single change number is the greatest.
  this->Run("INSERT INTO changes VALUES (1, 0, 5, 5, 3)");
  TTableParams& table = this->params_.Tables.Add();
  table.Target = "CHANGES";
  table.Source =
      "SELECT id, flag AS QM_ROW_FLAG, ins AS QM_INSERT_CHANGE, upd AS QM_UPDATE_CHANGE, del AS "
      "QM_DELETE_CHANGE FROM changes";
  AddField(table, "ID", TFieldType::NUMBER);
  this->descriptor_.Type = TExportType::INCREMENTAL;
  EXPECT_EQ(this->ExportError(),
            "Table \"CHANGES\", row 1: No change number of the row is the greatest (insert 5, "
            "update 5, delete 3)");
  EXPECT_TRUE(this->FolderFiles(this->homeDir_.WorkFolder()).empty());
  EXPECT_TRUE(this->FolderFiles(this->homeDir_.PendingFolder()).empty());
  EXPECT_FALSE(this->Registered(TExportStatus::PENDING));
  // A failed export leaves the descriptor NEW, and the finished event is still sent.
  EXPECT_EQ(this->descriptor_.Status, TExportStatus::NEW);
  EXPECT_EQ(this->events_.back(), "finished");
}

TYPED_TEST(Exporter, AChangeNumberThatIsNotAWholeNumberFromZeroUpFailsNamingIt) {
  this->Run("CREATE TABLE changes (id INTEGER, ins BIGINT, upd DOUBLE PRECISION)");
  // Row 1 has a negative insert number, row 2 an update number with a fraction; each case selects
  // one of them, so both errors name row 1.
  this->Run("INSERT INTO changes VALUES (1, -5, 1), (2, 7, 2.5)");
  const std::pair<const char*, const char*> cases[] = {
      {"1", "row 1: The change number -5 in column "},
      {"2", "row 1: The change number 2.5"},
  };
  for (const auto& [id, expected] : cases) {
    // Each case replaces the previous table, so the list always holds exactly one.
    if (this->params_.Tables.Count() > 0) this->params_.Tables.Delete(0);
    TTableParams& table = this->params_.Tables.Add();
    table.Target = "CHANGES";
    table.Source = std::string(
                       "SELECT id, 0 AS QM_ROW_FLAG, ins AS QM_INSERT_CHANGE, upd AS "
                       "QM_UPDATE_CHANGE, 0 AS QM_DELETE_CHANGE FROM changes WHERE id = ") +
                   id;
    AddField(table, "ID", TFieldType::NUMBER);
    this->descriptor_.Type = TExportType::INCREMENTAL;
    std::string error = this->ExportError();
    EXPECT_NE(error.find(expected), std::string::npos) << error;
    EXPECT_NE(error.find("is not a whole number from 0 to 2^64-1"), std::string::npos) << error;
  }
}

// Change numbers kept in a NUMERIC column with a scale arrive as "7.00".
TYPED_TEST(Exporter, AChangeNumberWithAFractionOfZerosIsWhole) {
  this->Run("CREATE TABLE changes (id INTEGER, ins NUMERIC(20,2), upd NUMERIC(20,2))");
  this->Run("INSERT INTO changes VALUES (1, 7.00, 3.00)");
  TTableParams& table = this->params_.Tables.Add();
  table.Target = "CHANGES";
  table.Source =
      "SELECT id, 0 AS QM_ROW_FLAG, ins AS QM_INSERT_CHANGE, upd AS QM_UPDATE_CHANGE, "
      "0 AS QM_DELETE_CHANGE FROM changes";
  AddField(table, "ID", TFieldType::NUMBER);
  this->descriptor_.Type = TExportType::INCREMENTAL;
  this->Export();
  TAdvancedReader reader(this->PendingFile());
  EXPECT_EQ(Rows(reader.Table(0)), (std::vector<std::string>{"0:1"}));
}

TYPED_TEST(Exporter, AnIncrementalSourceWithoutTheChangeColumnsFails) {
  this->AddSimpleTable("SIMPLE", "simple");
  this->descriptor_.Type = TExportType::INCREMENTAL;
  EXPECT_EQ(this->ExportError(),
            "The source query of table \"SIMPLE\" returns no column \"QM_ROW_FLAG\", which an "
            "incremental export needs");
}

TYPED_TEST(Exporter, MergeExportsStayInTheWorkFolderUnregistered) {
  this->Run("CREATE TABLE marks (done INTEGER)");
  this->Run("INSERT INTO marks VALUES (0)");
  // The post-SQL counts its runs in marks: comparison merges run it 0 times, correction merges
  // once.
  this->AddSimpleTable("SIMPLE", "simple").SourcePost = "UPDATE marks SET done = done + 1";
  const struct {
    TExportType type;
    int64_t postRuns;
  } cases[] = {{TExportType::COMPARISON_MERGE, 0}, {TExportType::CORRECTION_MERGE, 1}};
  for (const auto& c : cases) {
    // Counter and status are reset per case, so each case checks only its own export.
    this->Run("UPDATE marks SET done = 0");
    this->descriptor_.Type = c.type;
    this->descriptor_.Status = TExportStatus::NEW;
    this->Export();
    EXPECT_EQ(this->FolderFiles(this->homeDir_.WorkFolder()),
              (std::vector<std::string>{this->descriptor_.DataFileName(),
                                        this->descriptor_.MetaFileName()}));
    EXPECT_TRUE(this->FolderFiles(this->homeDir_.PendingFolder()).empty());
    EXPECT_EQ(this->descriptor_.Status, TExportStatus::NEW);
    EXPECT_FALSE(this->Registered(TExportStatus::PENDING));
    TDbQuery marks(this->session_, "SELECT done FROM marks");
    ASSERT_TRUE(marks.OpenFirst());
    EXPECT_EQ(marks.AsInteger(0), c.postRuns) << EnumName(c.type);
    marks.Close();
    this->session_.Rollback();
    TAdvancedReader reader(this->WorkFile());
    // The file left in the work folder is a complete export of the table's one row.
    EXPECT_EQ(Rows(reader.Table(0)), (std::vector<std::string>{"0:a|1.5"}));
  }
}

TYPED_TEST(Exporter, AClientBelowVersion512LeavesOutTheReportTables) {
  // Together with the lower-case table below, this gives five tables; the 5.11.9 case keeping one
  // shows that every listed name is left out for older clients.
  for (std::string_view name : kVersionExcludedTables)
    this->AddSimpleTable(std::string(name), "t_" + UpperCaseName(name).substr(3));
  this->AddSimpleTable("qm_report_state", "other");  // the names are compared exactly
  const std::pair<std::string, size_t> cases[] = {{"5.11.9", 1}, {"5.12.0", 5}};
  TExportParams original;
  // Export removes tables from params_, so each case starts again from this copy.
  original.Assign(this->params_);
  for (const auto& [version, tables] : cases) {
    this->params_.Assign(original);
    this->WriteMeta(version);
    this->Export();
    EXPECT_EQ(this->params_.Tables.Count(), tables) << version;
    TAdvancedReader reader(this->PendingFile());
    EXPECT_EQ(reader.TableCount(), tables) << version;
    // With only one table left it is the lower-case one; otherwise the first listed name comes
    // first.
    EXPECT_EQ(reader.Table(0).TableName(), tables == 1 ? "qm_report_state" : "QM_REPORT_STATE");
  }
}

TYPED_TEST(Exporter, AClientReportsItsOwnSiteRowAndRunsNoPostSQLForIt) {
  TTableParams& table = this->params_.Tables.Add();
  table.Target = "qm_site_state";
  // Neither statement could run: the client replaces the source with kClientSiteQuery, and the
  // post-SQL is not run for this table.
  table.Source = "SELECT nothing FROM nowhere";
  table.SourcePost = "UPDATE nowhere SET nothing = 1";
  AddField(table, "EMITENT_ID", TFieldType::NUMBER);
  AddField(table, "FILIAL_ID", TFieldType::NUMBER);
  AddField(table, "CLIENT_VERSION", TFieldType::STRING);
  this->Export(TExportSide::CLIENT);
  EXPECT_EQ(table.Source, kClientSiteQuery);
  TAdvancedReader reader(this->PendingFile());
  // The site row comes from the installed schema: emitent 12, filial 3, client version 5.12.0.
  EXPECT_EQ(Rows(reader.Table(0)), (std::vector<std::string>{"0:12|3|5.12.0"}));
}

TYPED_TEST(Exporter, ValuesTheFieldCannotHoldFailNamingTableColumnAndValue) {
  this->Run("CREATE TABLE bad (name VARCHAR(40), big NUMERIC(60,0))");
  struct TCase {
    std::string insert;
    TFieldType type;
    std::string column;
    std::string message;
  };
  // Each case is a value the field type cannot hold, and the expected text is a part of the
  // message that must name it.
  std::vector<TCase> cases = {
      {"INSERT INTO bad (name) VALUES ('中')", TFieldType::STRING, "name", "\"中\""},
      // 43 digits exceed NUMBER's 38. SQLite keeps such a number as a double
      // of 17 digits, which NUMBER holds; beyond 10^125 neither can hold it.
      {TestFixture::kPostgreSQL
           ? "INSERT INTO bad (big) VALUES (1234567890123456789012345678901234567890123)"
           : "INSERT INTO bad (big) VALUES (1e130)",
       TFieldType::NUMBER, "big",
       " of the column \"BIG\" of table \"BAD\" cannot be stored as a NUMBER: The number"},
  };
  if (!TestFixture::kPostgreSQL)  // SQLite keeps a text longer than its declared length
    cases.push_back({"INSERT INTO bad (name) VALUES ('" + std::string(41, 'x') + "')",
                     TFieldType::STRING, "name",
                     "The value \"" + std::string(41, 'x') +
                         "\" of the column \"NAME\" of table \"BAD\" is 41 characters long in "
                         "windows-1251, more than the field's 40"});
  for (const TCase& c : cases) {
    this->Run("DELETE FROM bad");
    this->Run(c.insert);
    if (this->params_.Tables.Count() > 0) this->params_.Tables.Delete(0);
    TTableParams& table = this->params_.Tables.Add();
    table.Target = "BAD";
    table.Source = "SELECT " + c.column + " FROM bad";
    AddField(table, c.column, c.type);
    std::string message = this->ExportError();
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // For PostgreSQL the message quotes the 43-digit value exactly as inserted.
    if (TestFixture::kPostgreSQL && c.column == "big") {
      EXPECT_NE(message.find("The value 1234567890123456789012345678901234567890123 of"),
                std::string::npos)
          << message;
    }
    EXPECT_TRUE(this->FolderFiles(this->homeDir_.WorkFolder()).empty());
    EXPECT_TRUE(this->FolderFiles(this->homeDir_.PendingFolder()).empty());
  }
}

TYPED_TEST(Exporter, AFieldTheSourceDoesNotReturnFailsNamingTableAndField) {
  this->AddSimpleTable("SIMPLE", "simple");
  // The field is added to the simple table, whose source returns only NAME and AMOUNT.
  AddField(this->params_.Tables[0], "MISSING", TFieldType::STRING);
  EXPECT_EQ(this->ExportError(),
            "The source query of table \"SIMPLE\" returns no field \"MISSING\"");
  EXPECT_TRUE(this->FolderFiles(this->homeDir_.WorkFolder()).empty());
}

TYPED_TEST(Exporter, AnExportThatCannotBeRegisteredLeavesNothingInThePendingFolder) {
  this->AddSimpleTable("SIMPLE", "simple");
  // Without the registry table, registration fails after the file was written, and the file must
  // then be removed from both folders.
  this->Run("DROP TABLE qm_export_registry");
  std::string message = this->ExportError();
  EXPECT_NE(message.find("qm_export_registry"), std::string::npos) << message;
  EXPECT_TRUE(this->FolderFiles(this->homeDir_.WorkFolder()).empty());
  EXPECT_TRUE(this->FolderFiles(this->homeDir_.PendingFolder()).empty());
  EXPECT_EQ(this->descriptor_.Status, TExportStatus::NEW);
  EXPECT_EQ(this->events_.back(), "finished");
}

TYPED_TEST(Exporter, AMalformedExportIDFailsBeforeAnyFileIsMade) {
  // One id too short, then a previous id that is not hexadecimal.
  const std::pair<std::string, std::string> cases[] = {
      {"0123", kPrevExportID},
      {kExportID, "XYZ"},
  };
  for (const auto& [id, prev] : cases) {
    this->descriptor_.ExportID = id;
    this->descriptor_.PrevExportID = prev;
    std::string message = this->ExportError();
    // The message must quote whichever of the two ids is malformed.
    EXPECT_NE(message.find("\"" + (id == kExportID ? prev : id) + "\""), std::string::npos)
        << message;
    EXPECT_TRUE(this->FolderFiles(this->homeDir_.WorkFolder()).empty());
  }
}

TYPED_TEST(Exporter, ProgressIsCountedAtMostEvery500Milliseconds) {
  TTableParams& table = this->params_.Tables.Add();
  table.Target = "MANY";
  table.Source =
      "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 600) SELECT n "
      "FROM r ORDER BY n";
  AddField(table, "N", TFieldType::NUMBER);
  // The clock moves only when a report is made, by the given time; it is
  // read at the first row and then every 256 rows.
  const std::pair<uint64_t, std::vector<int64_t>> cases[] = {
      {0, {1, 600}}, {500'000, {1, 600}}, {501'000, {1, 256, 512, 600}}};
  // At step 0 the clock never moves, so only the first row and the end report; at exactly 500 ms
  // no report is due at rows 256 and 512, while at 501 ms each of them is.
  for (const auto& [step, expected] : cases) {
    TFakeEnv env;
    TExporter exporter(this->profile_, TExportSide::SERVER);
    std::vector<int64_t> counts;
    exporter.Events.OnCounter = [&](TWorker&, int64_t count, int64_t) {
      counts.push_back(count);
      // Moving the clock only inside the callback makes time pass solely between reports.
      env.Advance(step);
    };
    exporter.Export(this->descriptor_, this->metaPath_, this->homeDir_, this->params_);
    EXPECT_EQ(counts, expected) << step;
  }
}

}  // namespace
}  // namespace Quillomar
