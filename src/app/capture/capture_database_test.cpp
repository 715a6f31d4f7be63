// The generated scripts run as they are on each database, and the
// incremental source query over the change log returns exactly the local
// changes since the previous export, with the numbers of the row-kind rule.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/capture/capture_fields_for_tests.h"
#include "app/capture/capture_script.h"
#include "db/dmodule.h"
#include "db/site_schema.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"

namespace Quillomar {
namespace {

// The incremental source query of the reference deployment's form: changes
// above the previous export's bound (taken from the registry) up to this
// export's bound, {QM:ChangeID}, leaving out changes applied by replication.
constexpr const char* kDiffQuery = R"SQL(
SELECT l."ID", c."NAME", c."AMOUNT",
       l."QM_ROW_FLAG", l."QM_INSERT_CHANGE", l."QM_UPDATE_CHANGE", l."QM_DELETE_CHANGE"
FROM "QMC_ITEM" l LEFT JOIN "T_ITEM" c ON c."ID" = l."ID"
WHERE l."QM_ROW_FLAG" = 0
  AND (l."QM_INSERT_CHANGE" > (SELECT COALESCE(MAX(change_id), 0) FROM qm_export_registry
                               WHERE emitent_id = {QM:EmitentID} AND filial_id = {QM:FilialID}
                                 AND change_id <= {QM:ChangeID} AND status <> 6)
    OR l."QM_UPDATE_CHANGE" > (SELECT COALESCE(MAX(change_id), 0) FROM qm_export_registry
                               WHERE emitent_id = {QM:EmitentID} AND filial_id = {QM:FilialID}
                                 AND change_id <= {QM:ChangeID} AND status <> 6)
    OR l."QM_DELETE_CHANGE" > (SELECT COALESCE(MAX(change_id), 0) FROM qm_export_registry
                               WHERE emitent_id = {QM:EmitentID} AND filial_id = {QM:FilialID}
                                 AND change_id <= {QM:ChangeID} AND status <> 6))
  AND l."QM_INSERT_CHANGE" <= {QM:ChangeID} AND l."QM_UPDATE_CHANGE" <= {QM:ChangeID}
  AND l."QM_DELETE_CHANGE" <= {QM:ChangeID}
ORDER BY l."ID"
)SQL";

void Replace(std::string& text, const std::string& name, const std::string& value) {
  for (size_t pos = text.find(name); pos != std::string::npos;
       pos = text.find(name, pos + value.size()))
    text.replace(pos, name.size(), value);
}

// One row of the query: the values, then flag and the three numbers.
struct TDiffRow {
  std::string Name;  // "-" for NULL
  double Amount;     // -1 for NULL
  int64_t Flag, Insert, Update, Delete;
  bool operator==(const TDiffRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TDiffRow& r) {
  return out << "{" << r.Name << ", " << r.Amount << ", " << r.Flag << ", " << r.Insert << ", "
             << r.Update << ", " << r.Delete << "}";
}

template <class Database>
class CaptureOnDatabase : public ::testing::Test {
 protected:
  static constexpr TScriptDialect kDialect = Database::kBackend == TDbBackend::POSTGRESQL
                                                 ? TScriptDialect::POSTGRESQL
                                                 : TScriptDialect::SQLITE;

  void SetUp() override {
    QUILLOMAR_REQUIRE_DATABASE(database_);
    session_.Connect("", "", database_.Identifier());
    InstallSiteSchema(session_, 12, 3, "1.0");
    table_.Target = "T_ITEM";
    table_.Source = "QMC_ITEM";
    Testing::AddCapturedField(table_, "ID", TFieldType::NUMBER, 10, 0, 0, false);
    Testing::AddCapturedField(table_, "NAME", TFieldType::STRING, 40, 0, 0, true);
    Testing::AddCapturedField(table_, "AMOUNT", TFieldType::NUMBER, 22, 12, 2, true);
    table_.PrimaryKey.ConstraintName = "PK_ITEM";
    table_.PrimaryKey.Fields.Add().FieldName = "ID";
    session_.ExecuteScript(TableScript(table_, kDialect));
    // A row from before the capture: numbered on its first change.
    Run(R"(INSERT INTO "T_ITEM" ("ID", "NAME", "AMOUNT") VALUES (9, 'old', 1))");
    session_.ExecuteScript(CaptureScript(table_, kDialect));
    // Installing the capture twice changes nothing.
    session_.ExecuteScript(CaptureScript(table_, kDialect));
    session_.Commit();
  }

  void Run(TDbSession& session, const std::string& sql) {
    TDbStatement statement(session, sql);
    statement.Execute();
  }
  void Run(const std::string& sql) { Run(session_, sql); }

  // Takes the bound and reads the rows as the exporter does, then registers
  // the export made with that bound.
  uint64_t Export(std::map<int64_t, TDiffRow>& rows) {
    uint64_t bound = Read(rows);
    Register(bound);
    return bound;
  }

  uint64_t Read(std::map<int64_t, TDiffRow>& rows) {
    uint64_t bound = dm_.GetCurrentChangeID(session_);
    std::string sql = kDiffQuery;
    Replace(sql, "{QM:ChangeID}", std::to_string(bound));
    Replace(sql, "{QM:EmitentID}", "12");
    Replace(sql, "{QM:FilialID}", "3");
    rows.clear();
    TDbQuery query(session_, sql);
    query.Open();
    while (query.Next()) {
      rows[query.AsInteger(0)] = {query.IsNull(1) ? "-" : query.AsText(1),
                                  query.IsNull(2) ? -1 : query.AsFloat(2),
                                  query.AsInteger(3),
                                  query.AsInteger(4),
                                  query.AsInteger(5),
                                  query.AsInteger(6)};
    }
    query.Close();
    return bound;
  }

  void Register(uint64_t bound) {
    TExportFile descriptor;
    descriptor.ExportID = dm_.GetNewExportID(session_);
    descriptor.ChangeID = bound;
    descriptor.EmitentID = 12;
    descriptor.FilialID = 3;
    descriptor.Type = TExportType::INCREMENTAL;
    descriptor.Status = TExportStatus::PENDING;
    dm_.RegisterExport(session_, descriptor);
    session_.Commit();
  }

  Database database_;
  TDbSession session_;
  TDM dm_;
  TTableParams table_;
};

TYPED_TEST_SUITE(CaptureOnDatabase, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

TYPED_TEST(CaptureOnDatabase, TheDiffQueryReturnsTheLocalChangesSinceThePreviousExport) {
  std::map<int64_t, TDiffRow> rows;
  this->Export(rows);
  EXPECT_TRUE(rows.empty());

  this->Run(R"(INSERT INTO "T_ITEM" ("ID", "NAME", "AMOUNT") VALUES )"
            R"((1, 'один', 10.50), (2, 'two', 20), (3, 'three', 30), (4, 'four', 40))");  // 1-4
  this->Run(R"(UPDATE "T_ITEM" SET "NAME" = 'zwei' WHERE "ID" = 2)");                     // 5
  this->Run(R"(DELETE FROM "T_ITEM" WHERE "ID" = 3)");                                    // 6
  this->Run(R"(DELETE FROM "T_ITEM" WHERE "ID" = 4)");                                    // 7
  this->Run(R"(INSERT INTO "T_ITEM" ("ID", "NAME", "AMOUNT") VALUES (4, 'vier', 44))");   // 8
  this->Run(R"(INSERT INTO "T_ITEM" ("ID", "NAME") VALUES (5, 'brief'))");                // 9
  this->Run(R"(DELETE FROM "T_ITEM" WHERE "ID" = 5)");                                    // 10
  this->session_.Commit();
  // Changes the importer applies: marked, never sent back. SQLite numbers
  // them; PostgreSQL gives them the current number and leaves the counter
  // alone, so the numbers after them are three lower there.
  const uint64_t replicated = TestFixture::kDialect == TScriptDialect::POSTGRESQL ? 0 : 3;
  this->session_.StartTransaction();
  this->dm_.MarkReplicatedChanges(this->session_);
  this->Run(R"(INSERT INTO "T_ITEM" ("ID", "NAME", "AMOUNT") VALUES (6, 'peer', 6))");  // 11
  this->Run(R"(UPDATE "T_ITEM" SET "AMOUNT" = 11 WHERE "ID" = 1)");                     // 12
  this->Run(R"(DELETE FROM "T_ITEM" WHERE "ID" = 9)");                                  // 13
  this->dm_.MarkReplicatedChanges(this->session_, false);
  this->session_.Commit();

  EXPECT_EQ(this->Export(rows), 10u + replicated);
  std::map<int64_t, TDiffRow> expected = {
      {2, {"zwei", 20, 0, 2, 5, 0}},  // updated: kind 1
      {3, {"-", -1, 0, 3, 0, 6}},     // deleted: kind 2
      {4, {"vier", 44, 0, 8, 0, 7}},  // deleted and inserted again: one present row, kind 0
      {5, {"-", -1, 0, 9, 0, 10}},    // inserted and deleted: kind 2
  };
  EXPECT_EQ(rows, expected);

  // Nothing changed: nothing to send.
  this->Export(rows);
  EXPECT_TRUE(rows.empty());

  // A replicated row changed here is local again; a key change is a delete
  // of the old key and an insert of the new one.
  this->Run(R"(UPDATE "T_ITEM" SET "NAME" = 'mine' WHERE "ID" = 6)");  // 11 + replicated
  this->Run(R"(UPDATE "T_ITEM" SET "ID" = 40 WHERE "ID" = 4)");        // 12, 13 + replicated
  this->session_.Commit();
  this->Export(rows);
  const int64_t r = static_cast<int64_t>(replicated);
  expected = {
      {4, {"-", -1, 0, 8, 0, 12 + r}},
      {6, {"mine", 6, 0, replicated ? 11 : 10, 11 + r, 0}},
      {40, {"vier", 44, 0, 13 + r, 0, 0}},
  };
  EXPECT_EQ(rows, expected);
}

TYPED_TEST(CaptureOnDatabase, AChangeCommittedAfterTheBoundIsSentByTheNextExport) {
  std::map<int64_t, TDiffRow> rows;
  this->Run(R"(INSERT INTO "T_ITEM" ("ID", "NAME") VALUES (1, 'first'))");  // 1
  this->session_.Commit();
  // Another session numbers a change and commits it after this export has
  // taken its bound and read its rows, before the export is registered.
  TDbSession other;
  other.Connect("", "", this->database_.Identifier());
  other.StartTransaction();
  this->Run(other, R"(UPDATE "T_ITEM" SET "NAME" = 'late' WHERE "ID" = 1)");  // 2
  uint64_t bound = this->Read(rows);
  EXPECT_EQ(bound, 1u);
  std::map<int64_t, TDiffRow> expected = {{1, {"first", -1, 0, 1, 0, 0}}};
  EXPECT_EQ(rows, expected);
  other.Commit();
  this->Register(bound);

  EXPECT_EQ(this->Export(rows), 2u);
  expected = {{1, {"late", -1, 0, 1, 2, 0}}};
  EXPECT_EQ(rows, expected);
}

TYPED_TEST(CaptureOnDatabase, ACompositeKeyIsCapturedByAllItsFields) {
  TTableParams table;
  table.Target = "T_LINE";
  table.Source = "QMC_LINE";
  for (const char* name : {"DOC", "NO", "QTY"}) {
    TFieldParams& field = table.Fields.Add();
    field.FieldName = name;
    field.FieldType = std::string(name) == "NO" ? TFieldType::CHAR : TFieldType::NUMBER;
    field.FieldSize = std::string(name) == "NO" ? 1 : 10;
  }
  table.PrimaryKey.Fields.Add().FieldName = "DOC";
  table.PrimaryKey.Fields.Add().FieldName = "NO";
  this->session_.ExecuteScript(TableScript(table, this->kDialect));
  this->session_.ExecuteScript(CaptureScript(table, this->kDialect));
  this->Run(R"(INSERT INTO "T_LINE" VALUES (1, 'A', 5), (1, 'B', 6))");           // 1, 2
  this->Run(R"(UPDATE "T_LINE" SET "NO" = 'C' WHERE "DOC" = 1 AND "NO" = 'B')");  // 3, 4
  this->Run(R"(UPDATE "T_LINE" SET "QTY" = 7 WHERE "NO" = 'A')");                 // 5
  this->Run(R"(DELETE FROM "T_LINE" WHERE "NO" = 'A')");                          // 6
  this->session_.Commit();
  TDbQuery log(this->session_,
               R"(SELECT "DOC", "NO", "QM_INSERT_CHANGE", "QM_UPDATE_CHANGE", "QM_DELETE_CHANGE" )"
               R"(FROM "QMC_LINE" ORDER BY "NO")");
  std::string rows;
  log.Open();
  while (log.Next())
    rows += log.AsText(0) + log.AsText(1) + ":" + log.AsText(2) + "," + log.AsText(3) + "," +
            log.AsText(4) + " ";
  EXPECT_EQ(rows, "1A:1,5,6 1B:2,0,3 1C:4,0,0 ");
}

}  // namespace
}  // namespace Quillomar
