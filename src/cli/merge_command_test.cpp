/*
 * Runs the merge command end to end and is compiled only when QM_DEPLOY_META names a meta file.
 * Two SQLite databases are initialized for branch 12/3, made to differ, exported through the CLI
 * with one client profile each, and then the local export is merged with the remote one. The tests
 * check the report's site, type, data file path and per-table counts, and that the written export
 * holds as many rows as the report chose.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"
#include "persist/config.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar::Cli {
namespace {

#ifdef QM_DEPLOY_META

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  // Single-quotes text for the command line and writes an inner quote as '\'', so it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Two databases of branch 12/3 that went apart: the local one renamed a
// customer, added a payment and removed an account; the remote one has a
// customer more.
class MergeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Testing::TSQLiteTestDatabase* database : {&local_, &remote_}) {
      TCommandResult init = RunCli("db init --sid " + Quote(database->Identifier()) +
                                   " --emitent 12 --filial 3 --with-sample");
      ASSERT_EQ(init.exitCode, 0) << init.err;
    }
    Run(local_, "UPDATE \"T_CUSTOMER\" SET \"NAME\" = 'Новое имя' WHERE \"ID\" = 1");
    Run(local_,
        "INSERT INTO \"T_PAYMENT\" VALUES (9, 1, 10.00, '2024-03-20 09:00:00', 'Новый', "
        "NULL)");
    Run(local_, "DELETE FROM \"T_ACCOUNT\" WHERE \"ID\" = 4");
    Run(remote_,
        "INSERT INTO \"T_CUSTOMER\" VALUES (5, 'STD', 'Другой', NULL, "
        "'2024-03-01 00:00:00', NULL)");
    TAppConfig config;
    // Both profiles are clients of 12/3 with home folders of their own, so the merge takes its
    // site from the home directory and not from the export.
    for (const char* name : {"local", "remote"}) {
      TProfile& profile = config.Profiles.Add();
      profile.ProfileName = name;
      profile.Database.SID = (std::string(name) == "local" ? local_ : remote_).Identifier();
      profile.Replication.Role = TReplicationRole::CLIENT;
      profile.Replication.MetaFile = QM_DEPLOY_META;
      profile.Replication.HomeDir.EmitentID = 12;
      profile.Replication.HomeDir.FilialID = 3;
      profile.Replication.HomeDir.ClientGUID = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
      profile.Replication.HomeDir.Path = folder_ / name;
    }
    config.SaveToFile(folder_ / "config.xml");
    // The local export is FIRST and is kept; the remote one is SECOND and is corrected.
    first_ = Export("local");
    second_ = Export("remote");
  }

  void Run(const Testing::TSQLiteTestDatabase& database, const std::string& sql) {
    TDbSession session;
    session.Connect("", "", database.Identifier());
    session.ExecuteScript(sql);
    session.Commit();
  }

  std::string Export(const std::string& profile) {
    TCommandResult made =
        RunCliWithin(60, "export --config " + Quote(folder_ / "config.xml") + " --profile " +
                             profile + " --section ClientFull --from 2000-01-01 --to 2099-12-31");
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return nlohmann::json::parse(made.out)["DataFile"].get<std::string>();
  }

  TCommandResult Merge(const std::string& how) {
    return RunCliWithin(60, "merge --config " + Quote(folder_ / "config.xml") +
                                " --profile local " + Quote(first_) + " " + Quote(second_) + " " +
                                how);
  }

  // TableName -> inserted/updated/deleted.
  std::map<std::string, std::string> Counts(const nlohmann::json& report) {
    std::map<std::string, std::string> counts;
    // One entry per reported table in the form inserted/updated/deleted, for example "0/1/1".
    for (const nlohmann::json& table : report["Tables"])
      counts[table["TableName"]] = std::to_string(table["Inserted"].get<int>()) + "/" +
                                   std::to_string(table["Updated"].get<int>()) + "/" +
                                   std::to_string(table["Deleted"].get<int>());
    return counts;
  }

  Testing::TSQLiteTestDatabase local_;
  Testing::TSQLiteTestDatabase remote_;
  TTestFolder folder_;
  std::string first_;
  std::string second_;
};

TEST_F(MergeCommandTest, AllChoosesEveryDifference) {
  TCommandResult result = Merge("--all");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["Type"], "CORRECTION_MERGE");
  EXPECT_EQ(report["EmitentID"], 12);
  EXPECT_EQ(report["FilialID"], 3);
  EXPECT_EQ(report["FixedTablesApplied"], true);
  std::string dataFile = report["DataFile"];
  EXPECT_EQ(dataFile, JoinPath(folder_ / "local/work",
                               "12_3_" + report["ExportID"].get<std::string>() + ".exp"));
  EXPECT_TRUE(FileExists(dataFile));
  // The renamed customer is an update; customer 5, found only in the remote export, is a deletion;
  // account 4, removed locally, is a deletion; payment 9, added locally, is an insert.
  EXPECT_EQ(Counts(report),
            (std::map<std::string, std::string>{
                {"T_CUSTOMER", "0/1/1"}, {"T_ACCOUNT", "0/0/1"}, {"T_PAYMENT", "1/0/0"}}));
  TCommandResult view = RunCli("view --json " + Quote(dataFile));
  ASSERT_EQ(view.exitCode, 0) << view.err;
  nlohmann::json tables = nlohmann::json::parse(view.out)["Tables"];
  // The written export's row counts match the report: 2 for the customer table's update plus
  // deletion, and 1 for each of the other tables.
  EXPECT_EQ(tables[0]["RowCount"], 2);
  EXPECT_EQ(tables[1]["RowCount"], 1);
  EXPECT_EQ(tables[2]["RowCount"], 1);
}

TEST_F(MergeCommandTest, AutoNeverDeletesFromProtectedTables) {
  TCommandResult result = Merge("--auto");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The automatic rule drops both deletions, so T_CUSTOMER and T_ACCOUNT count as protected here,
  // while the update and the insert stay.
  EXPECT_EQ(Counts(nlohmann::json::parse(result.out)),
            (std::map<std::string, std::string>{
                {"T_CUSTOMER", "0/1/0"}, {"T_ACCOUNT", "0/0/0"}, {"T_PAYMENT", "1/0/0"}}));
}

TEST_F(MergeCommandTest, OneOfAutoAndAllIsNeeded) {
  // No flag and both flags fail in the same way.
  for (const char* how : {"", "--auto --all"}) {
    TCommandResult result = Merge(how);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "quillomar: Give either --auto or --all\n");
  }
}

#endif

}  // namespace
}  // namespace Quillomar::Cli
