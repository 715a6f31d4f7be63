/*
 * Tests the import subcommand between two databases of each test database type, both initialised
 * with sample data as issuer 12, branch 3. A client profile named branch and a server profile with
 * one home directory for 12, 3 share the deployed meta file. One side exports with the export
 * command and the other imports the resulting file. Checks cover the JSON report, the changed
 * customer rows, and the refusal of a file made for another client GUID. The tests are compiled
 * only when QM_DEPLOY_META is defined.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"
#include "persist/config.h"
#include "platform/test_folder.h"

namespace Quillomar::Cli {
namespace {

#ifdef QM_DEPLOY_META

// Single-quotes text for the shell and writes each embedded quote as '\''.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

const char* const kClientGUID = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

// A branch exports its customers; the server imports the file.
template <class Database>
class ImportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Availability is checked on the branch database only; the server database has the same type.
    QUILLOMAR_REQUIRE_DATABASE(branchDatabase_);
    for (const Database* database : {&branchDatabase_, &serverDatabase_}) {
      TCommandResult init = RunCli("db init --sid " + Quote(database->Identifier()) +
                                   " --emitent 12 --filial 3 --with-sample");
      ASSERT_EQ(init.exitCode, 0) << init.err;
    }
    TDbSession branch;
    branch.Connect("", "", branchDatabase_.Identifier());
    // Changes customer 2's name on the branch only, so finding that name on the server shows the
    // import applied the row.
    branch.ExecuteScript("UPDATE \"T_CUSTOMER\" SET \"NAME\" = 'Новое имя' WHERE \"ID\" = 2");
    branch.Commit();
  }

  // The branch always uses kClientGUID, while the server's home directory takes the given GUID, so
  // a different value makes the branch's files belong to another client.
  void WriteConfig(const std::string& serverClientGUID) {
    TAppConfig config;
    TProfile& branch = config.Profiles.Add();
    branch.ProfileName = "branch";
    branch.Database.SID = branchDatabase_.Identifier();
    branch.Replication.Role = TReplicationRole::CLIENT;
    branch.Replication.MetaFile = QM_DEPLOY_META;
    branch.Replication.HomeDir.EmitentID = 12;
    branch.Replication.HomeDir.FilialID = 3;
    branch.Replication.HomeDir.ClientGUID = kClientGUID;
    branch.Replication.HomeDir.Path = folder_ / "branch";
    TProfile& server = config.Profiles.Add();
    server.ProfileName = "server";
    server.Database.SID = serverDatabase_.Identifier();
    server.Replication.Role = TReplicationRole::SERVER;
    server.Replication.MetaFile = QM_DEPLOY_META;
    THomeDirConfig& home = server.Replication.HomeDirs.Add();
    home.EmitentID = 12;
    home.FilialID = 3;
    home.ClientGUID = serverClientGUID;
    home.Path = folder_ / "server-12-3";
    config.SaveToFile(folder_ / "config.xml");
  }

  std::string ExportFromBranch() {
    TCommandResult made =
        RunCliWithin(60, "export --config " + Quote(folder_ / "config.xml") +
                             " --profile branch --section ClientFull --from 2000-01-01 --to "
                             "2099-12-31");
    // This uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
    // returning void; a failed export then also fails at the parse below.
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return nlohmann::json::parse(made.out)["DataFile"].get<std::string>();
  }

  TCommandResult Import(const std::string& file) {
    return RunCliWithin(60, "import --config " + Quote(folder_ / "config.xml") +
                                " --profile server " + Quote(file) + " --section ClientFull");
  }

  std::string ServerName(int id) {
    TDbSession server;
    server.Connect("", "", serverDatabase_.Identifier());
    TDbQuery query(server, "SELECT \"NAME\" FROM \"T_CUSTOMER\" WHERE \"ID\" = :ID");
    query.Param("ID").SetInteger(id);
    // Returns an empty string when the customer does not exist.
    return query.OpenFirst() ? query.AsText(0) : "";
  }

  int64_t Received() {
    TDbSession server;
    server.Connect("", "", serverDatabase_.Identifier());
    // Counts the rows of the server's incoming registry; zero means no export was recorded.
    TDbQuery query(server, "SELECT COUNT(*) FROM qm_received_registry");
    query.OpenFirst();
    return query.AsInteger(0);
  }

  Database branchDatabase_;
  Database serverDatabase_;
  TTestFolder folder_;
};

TYPED_TEST_SUITE(ImportCommand, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

TYPED_TEST(ImportCommand, AppliesTheFileAndPrintsItsRegistryEntry) {
  this->WriteConfig(kClientGUID);
  std::string file = this->ExportFromBranch();
  TCommandResult imported = this->Import(file);
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  nlohmann::json report = nlohmann::json::parse(imported.out);
  EXPECT_EQ(report["Status"], "SUCCESS");
  EXPECT_EQ(report["EmitentID"], 12);
  EXPECT_EQ(report["FilialID"], 3);
  EXPECT_EQ(report["Type"], "FULL");
  // rfind at position 0 checks that the path starts with the inbox of the server's home directory.
  EXPECT_EQ(report["DataFile"].get<std::string>().rfind(this->folder_ / "server-12-3/inbox/", 0),
            0u);
  EXPECT_EQ(this->ServerName(2), "Новое имя");
}

// The other way: the server exports for the branch, the branch imports it
// as a client (with its database's version, which applies report tables).
TYPED_TEST(ImportCommand, AClientAppliesTheServersExport) {
  this->WriteConfig(kClientGUID);
  {
    TDbSession server;
    server.Connect("", "", this->serverDatabase_.Identifier());
    server.ExecuteScript("UPDATE \"T_CUSTOMER\" SET \"NAME\" = 'С сервера' WHERE \"ID\" = 3");
    server.Commit();
  }
  // On a server, --emitent and --filial choose the home directory to export for.
  TCommandResult made = RunCliWithin(
      60, "export --config " + Quote(this->folder_ / "config.xml") +
              " --profile server --section ServerFull --emitent 12 --filial 3 --from 2000-01-01 "
              "--to 2099-12-31");
  ASSERT_EQ(made.exitCode, 0) << made.err;
  std::string file = nlohmann::json::parse(made.out)["DataFile"].get<std::string>();
  TCommandResult imported =
      RunCliWithin(60, "import --config " + Quote(this->folder_ / "config.xml") +
                           " --profile branch " + Quote(file) + " --section ServerFull");
  ASSERT_EQ(imported.exitCode, 0) << imported.err;
  EXPECT_EQ(nlohmann::json::parse(imported.out)["Status"], "SUCCESS");
  TDbSession branch;
  branch.Connect("", "", this->branchDatabase_.Identifier());
  TDbQuery query(branch, "SELECT \"NAME\" FROM \"T_CUSTOMER\" WHERE \"ID\" = 3");
  ASSERT_TRUE(query.OpenFirst());
  EXPECT_EQ(query.AsText(0), "С сервера");
}

TYPED_TEST(ImportCommand, AFileOfAnotherClientChangesNothing) {
  // The server's client GUID differs from the branch's kClientGUID.
  this->WriteConfig("{FFFFFFFF-89AB-CDEF-0123-456789ABCDEF}");
  std::string file = this->ExportFromBranch();
  TCommandResult imported = this->Import(file);
  EXPECT_NE(imported.exitCode, 0);
  EXPECT_NE(imported.err.find("was made for client {01234567-89AB-CDEF-0123-456789ABCDEF}, not "
                              "for this site's client {FFFFFFFF-89AB-CDEF-0123-456789ABCDEF}"),
            std::string::npos)
      << imported.err;
  EXPECT_EQ(imported.out, "");
  // Customer 2 keeps the sample name it was given by db init.
  EXPECT_EQ(this->ServerName(2), "Иванов Иван Иванович");
  // No entry was written to the incoming registry.
  EXPECT_EQ(this->Received(), 0);
}

#endif

}  // namespace
}  // namespace Quillomar::Cli
