// The reference deployment compared end to end: two databases of the same
// site with known differences, a full export of each, the comparison and the
// diff export it gives.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "compare/compare_exports.h"
#include "compare/compare_test_support.h"
#include "compare/diffmaker.h"
#include "compare/merge_model.h"
#include "db/dmodule.h"
#include "db/sample_deployment.h"
#include "db/site_schema.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"
#include "jobs/exporter.h"
#include "jobs/importer.h"
#include "platform/date_time.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

const std::string kMetaFile = QM_SOURCE_DIR "/deploy/metaconfig.xml";
const std::string kClientGUID = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

// One site's database with the reference deployment and its sample rows.
template <class TDatabase>
struct TSiteDatabase {
  TDatabase Database;
  TDbSession Session;

  // Returns false when the database is not available. Otherwise it installs the site schema with
  // 12 and 3, the same numbers the home directory gets in SetUp, plus the sample rows, all in one
  // committed transaction.
  bool Open() {
    if (!Database.Available()) return false;
    Session.Connect("", "", Database.Identifier());
    TDbTransaction transaction(Session);
    InstallSiteSchema(Session, 12, 3, "1.0");
    InstallSampleDeployment(Session);
    transaction.Commit();
    return true;
  }
  // Committed at once so that the exporter's own session, opened through the profile, sees the
  // change.
  void Run(const std::string& sql) {
    Session.ExecuteScript(sql);
    Session.Commit();
  }
};

template <class Database>
class DeploymentCompare : public ::testing::Test {
 protected:
  // Both databases get the same deployment, so any difference between their exports comes from
  // each test's own statements. The work, pending and inbox folders are created up front: exports
  // land in pending, the merge leaves its diff in work, and the diff is moved to inbox for the
  // import.
  void SetUp() override {
    QUILLOMAR_REQUIRE_DATABASE(first_.Database);
    ASSERT_TRUE(first_.Open());
    ASSERT_TRUE(second_.Open());
    profile_.ProfileName = "branch";
    profile_.Replication.Role = TReplicationRole::CLIENT;
    profile_.Replication.MetaFile = kMetaFile;
    THomeDirConfig& home = profile_.Replication.HomeDir;
    home.EmitentID = 12;
    home.FilialID = 3;
    home.ClientGUID = kClientGUID;
    home.Path = folder_.Path();
    for (const std::string& path : {home.WorkFolder(), home.PendingFolder(), home.InboxFolder()})
      ForceDirectories(path);
    meta_.LoadFromFile(kMetaFile);
  }

  // A full export of everything in the database, moved beside the others.
  std::string Export(TSiteDatabase<Database>& site, const std::string& name) {
    // Points the profile at this site's database; the exporter connects through it.
    profile_.Database.SID = site.Database.Identifier();
    TExporter exporter(profile_, TExportSide::CLIENT);
    TExportFile descriptor;
    descriptor.EmitentID = 12;
    descriptor.FilialID = 3;
    descriptor.Type = TExportType::FULL;
    descriptor.FilterDateFrom = EncodeDate(2024, 1, 1);
    descriptor.FilterDateTo = EncodeDate(2024, 12, 31);
    exporter.ConnectSession();
    TDM dm;
    // The export id comes from the database itself, and the commit ends that transaction before
    // the export runs.
    descriptor.ExportID = dm.GetNewExportID(exporter.Session());
    exporter.Session().Commit();
    TExportParams& params = meta_.ClientFullParams;
    exporter.Export(descriptor, kMetaFile, profile_.Replication.HomeDir, params);
    std::string path = folder_ / name;
    // The exporter leaves its file in the pending folder under the descriptor's name; it is
    // renamed to a fixed name in the scratch folder.
    std::string made =
        JoinPath(profile_.Replication.HomeDir.PendingFolder(), descriptor.DataFileName());
    EXPECT_EQ(std::rename(made.c_str(), path.c_str()), 0);
    return path;
  }

  // Table name -> "state:first row key|second row key" per record, keys by ID.
  std::map<std::string, std::vector<std::string>> Records(TAdvancedReader& first,
                                                          TAdvancedReader& second,
                                                          const TComparisonResult& result) {
    std::map<std::string, std::vector<std::string>> tables;
    for (size_t t = 0; t < result.size(); ++t) {
      // Tables are keyed by the first export's names, and rows are identified by field 0, with "-"
      // for the side a record lacks.
      std::vector<std::string>& rows = tables[first.Reader().TableNames(t).Name];
      for (const TVisualRecord& record : result[t]) {
        auto id = [](TTableReader& table, int32_t row) -> std::string {
          if (row < 0) return "-";
          // Moves the reader to the record's stored row before reading its first field.
          table.SetRow(static_cast<uint64_t>(row));
          return table.FieldAsText(0);
        };
        rows.push_back(std::to_string(record.State) + ":" + id(first.Table(t), record.FirstIndex) +
                       "|" + id(second.Table(t), record.SecondIndex));
      }
    }
    return tables;
  }

  // Every table's records as states, for a comparison of two exports.
  std::vector<std::vector<int>> States(const std::string& firstPath,
                                       const std::string& secondPath) {
    TAdvancedReader first(firstPath);
    TAdvancedReader second(secondPath);
    TComparisonResult result;
    CompareExports(first, second, result);
    std::vector<std::vector<int>> states;
    for (const TVisualRecordList& records : result) {
      std::vector<int>& table = states.emplace_back();
      for (const TVisualRecord& record : records) table.push_back(record.State);
    }
    return states;
  }

  // Reads the first column of the first row as an integer.
  int64_t Count(TSiteDatabase<Database>& site, const std::string& sql) {
    TDbQuery query(site.Session, sql);
    EXPECT_TRUE(query.OpenFirst());
    return query.AsInteger(0);
  }

  TSiteDatabase<Database> first_;
  TSiteDatabase<Database> second_;
  TTestFolder folder_;
  TProfile profile_;
  TMetaConfig meta_;
};

TYPED_TEST_SUITE(DeploymentCompare, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

TYPED_TEST(DeploymentCompare, KnownDifferencesGiveExactlyTheirRecords) {
  // On the first site, customer 1 is renamed, payment 9 is added and account 4 is deleted. On the
  // second site, payment 3's amount changes and customer 5 is added.
  this->first_.Run("UPDATE \"T_CUSTOMER\" SET \"NAME\" = 'ООО «Ромашка-Плюс»' WHERE \"ID\" = 1");
  this->first_.Run(
      "INSERT INTO \"T_PAYMENT\" VALUES (9, 1, 10.00, '2024-03-20 09:00:00', 'Новый', NULL)");
  this->first_.Run("DELETE FROM \"T_ACCOUNT\" WHERE \"ID\" = 4");
  this->second_.Run("UPDATE \"T_PAYMENT\" SET \"AMOUNT\" = 99.98 WHERE \"ID\" = 3");
  this->second_.Run(
      "INSERT INTO \"T_CUSTOMER\" VALUES (5, 'STD', 'Только у сервера', NULL, "
      "'2024-03-01 00:00:00', NULL)");
  std::string firstPath = this->Export(this->first_, "first.exp");
  std::string secondPath = this->Export(this->second_, "second.exp");

  TAdvancedReader first(firstPath);
  TAdvancedReader second(secondPath);
  TComparisonResult result;
  std::vector<TCompareTableNote> notes;
  ASSERT_TRUE(CompareExports(first, second, result, {}, &notes));
  // Both exports come out in key order, so no table is sorted.
  for (const TCompareTableNote& note : notes) {
    EXPECT_FALSE(note.FirstSorted);
    EXPECT_FALSE(note.SecondSorted);
  }
  // The states appear as numbers: 1 equal, 2 only first, 3 only second, 4 different. For example,
  // renamed customer 1 gives 4:1|1 and payment 9 gives 2:9|-.
  EXPECT_EQ(this->Records(first, second, result),
            (std::map<std::string, std::vector<std::string>>{
                {"T_CUSTOMER", {"4:1|1", "1:2|2", "1:3|3", "3:-|5"}},
                {"T_ACCOUNT", {"1:1|1", "1:2|2", "1:3|3", "3:-|4"}},
                {"T_PAYMENT", {"1:1|1", "1:2|2", "4:3|3", "1:4|4", "1:5|5", "2:9|-"}},
            }));

  // Every difference written: updates and inserts from the first export,
  // deletions of what only the second holds.
  for (TVisualRecordList& records : result)
    for (TVisualRecord& record : records) record.Checked = record.IsDifference();
  TExportFile descriptor;
  descriptor.EmitentID = 12;
  descriptor.FilialID = 3;
  descriptor.ExportID = "00000000000000000000000000000ABC";
  descriptor.Type = TExportType::CORRECTION_MERGE;
  TDiffMaker maker(this->profile_);
  // The second export is passed before the first.
  maker.MakeDiff(descriptor, result, true, second, first);
  TAdvancedReader diff(maker.OutputPath(descriptor));
  std::map<std::string, std::vector<std::string>> written;
  for (size_t t = 0; t < diff.TableCount(); ++t) {
    std::vector<std::string>& rows = written[diff.Reader().TableNames(t).Name];
    TTableReader& table = diff.Table(t);
    for (uint64_t r = 0; r < table.RowCount(); ++r) {
      table.SetRow(r);
      rows.push_back(std::to_string(table.Row()->Kind()) + ":" + table.FieldAsText(0));
    }
  }
  // Row kind 0 is the insert of payment 9. Kind 1 marks rows in both exports that differ, written
  // from the first. Kind 2 marks customer 5 and account 4, which only the second holds.
  EXPECT_EQ(written, (std::map<std::string, std::vector<std::string>>{
                         {"T_CUSTOMER", {"1:1", "2:5"}},
                         {"T_ACCOUNT", {"2:4"}},
                         {"T_PAYMENT", {"1:3", "0:9"}},
                     }));
}

TYPED_TEST(DeploymentCompare, ImportingTheDiffAtTheSecondSiteMakesItsTablesEqual) {
  this->first_.Run("UPDATE \"T_CUSTOMER\" SET \"NAME\" = 'ООО «Ромашка-Плюс»' WHERE \"ID\" = 1");
  this->first_.Run(
      "INSERT INTO \"T_PAYMENT\" VALUES (9, 1, 10.00, '2024-03-20 09:00:00', 'Новый', "
      "123456789012345678)");
  this->first_.Run("DELETE FROM \"T_ACCOUNT\" WHERE \"ID\" = 4");
  this->second_.Run("UPDATE \"T_PAYMENT\" SET \"AMOUNT\" = 99.98 WHERE \"ID\" = 3");
  this->second_.Run(
      "INSERT INTO \"T_CUSTOMER\" VALUES (5, 'STD', 'Только у сервера', NULL, "
      "'2024-03-01 00:00:00', NULL)");
  std::string firstPath = this->Export(this->first_, "first.exp");
  std::string secondPath = this->Export(this->second_, "second.exp");

  // The merge runs at the first site, every difference chosen.
  this->profile_.Database.SID = this->first_.Database.Identifier();
  TMergeModel model(this->profile_);
  TExportFile descriptor;
  descriptor.EmitentID = 12;
  descriptor.FilialID = 3;
  descriptor.ExportID = "00000000000000000000000000000ABC";
  descriptor.Type = TExportType::CORRECTION_MERGE;
  model.Open(firstPath, secondPath, descriptor);
  // Every table is checked and all its shown rows are selected before Merge, so every difference
  // goes into the diff.
  model.CheckAllTables();
  for (uint32_t table : model.ListedTables()) model.SelectAllShown(table);
  ASSERT_TRUE(model.Merge());
  EXPECT_EQ(model.FixedTableRuns(), 1);

  // Imported where the second export came from.
  const THomeDirConfig& home = this->profile_.Replication.HomeDir;
  // Merge left the diff in the work folder; it is moved into the inbox before the import.
  std::string diff = JoinPath(home.WorkFolder(), descriptor.DataFileName());
  ASSERT_EQ(
      std::rename(diff.c_str(), JoinPath(home.InboxFolder(), descriptor.DataFileName()).c_str()),
      0);
  // The importer now works on the second site's database, using the meta file's code page and that
  // database's version.
  this->profile_.Database.SID = this->second_.Database.Identifier();
  TImporter importer(this->profile_);
  importer.CodePage = this->meta_.EffectiveCodePage();
  std::string version = TDM().GetDatabaseVersion(this->second_.Session);
  importer.Import(descriptor, home, version, this->meta_.ClientFullParams);
  EXPECT_EQ(descriptor.Status, TExportStatus::SUCCESS);

  // Re-exported after the import, the second site must equal the first export: three customers and
  // three accounts once customer 5 and account 4 are deleted, and six payments with payment 9
  // added.
  std::string again = this->Export(this->second_, "second-again.exp");
  EXPECT_EQ(this->States(firstPath, again),
            (std::vector<std::vector<int>>{{1, 1, 1}, {1, 1, 1}, {1, 1, 1, 1, 1, 1}}));
}

TYPED_TEST(DeploymentCompare, TheSecondExportsFixedTablesAreAppliedOnlyWhenMadeForThisClient) {
  using namespace Testing;
  TTestTable rates{"QM_RATES",
                   {Field("RATE_ID", kStorageNumber, true), Field("SOURCE_ID", kStorageNumber),
                    Field("CURRENCY", kStorageText), Field("BASE_CURRENCY", kStorageText),
                    Field("SCALE", kStorageNumber), Field("RATE", kStorageNumber),
                    Field("SPREAD", kStorageNumber), Field("VALID_FROM", kStorageDateTime),
                    Field("VALID_TO", kStorageDateTime), Field("PUBLISHED_ON", kStorageDateTime)},
                   {}};
  // Copied before the row is added, so none has the same fields and no rows.
  TTestTable none = rates;
  double day = EncodeDate(2024, 6, 1);
  rates.Add({Num(1), Num(2), Text("USD"), Text("RUB"), Num(100), Num("91.5"), Num("0.5"), Date(day),
             Date(day + 1), Date(day)});
  this->profile_.Database.SID = this->first_.Database.Identifier();
  TMetaConfig meta;
  meta.Version = 4;
  meta.SaveToFile(this->folder_ / "meta.xml");
  this->profile_.Replication.MetaFile = this->folder_ / "meta.xml";
  std::string firstPath = this->folder_ / "first.exp";
  std::string secondPath = this->folder_ / "second.exp";
  // EmitentID 12, FilialID 3 and MetaVersion 4 match the profile and the meta file saved above;
  // otherClient differs only in its client GUID.
  TTestSite site{12, 3, 4, kClientGUID};
  TTestSite otherClient{12, 3, 4, "{11111111-2222-3333-4444-555555555555}"};
  // The first export holds the rates table with no rows.
  WriteTestExport(firstPath, {none}, site);
  TExportFile descriptor;
  descriptor.EmitentID = 12;
  descriptor.FilialID = 3;
  descriptor.ExportID = "00000000000000000000000000000ABC";
  descriptor.Type = TExportType::CORRECTION_MERGE;

  // The second export is made for another client: the merge still succeeds but applies no fixed
  // table, and qm_rates stays empty.
  WriteTestExport(secondPath, {rates}, otherClient);
  TMergeModel other(this->profile_);
  ASSERT_TRUE(other.Execute(firstPath, secondPath, true, false, descriptor));
  EXPECT_FALSE(other.AppliesFixedTables());
  EXPECT_EQ(this->Count(this->first_, "SELECT COUNT(*) FROM qm_rates"), 0);

  // Rewritten for this client, the same row is applied once and lands in qm_rates.
  WriteTestExport(secondPath, {rates}, site);
  TMergeModel own(this->profile_);
  ASSERT_TRUE(own.Execute(firstPath, secondPath, true, false, descriptor));
  EXPECT_EQ(own.FixedTableRuns(), 1);
  EXPECT_EQ(this->Count(this->first_, "SELECT COUNT(*) FROM qm_rates WHERE currency = 'USD'"), 1);
  // Unlisted: compared, never written to the diff.
  TAdvancedReader diff(
      JoinPath(this->profile_.Replication.HomeDir.WorkFolder(), descriptor.DataFileName()));
  EXPECT_EQ(diff.Table(0).RowCount(), 0u);
}

}  // namespace
}  // namespace Quillomar
