#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"
#include "platform/paths.h"

namespace Quillomar::Cli {
namespace {

void InsertExport(const std::string& sid, const std::string& table, const std::string& id,
                  int status) {
  TDbSession session;
  session.Connect("", "", sid);
  TDbStatement insert(
      session,
      "INSERT INTO " + table +
          " (export_id, change_id, emitent_id, filial_id, export_type, status, export_date, "
          "filter_date_from, filter_date_to, gmt_bias) "
          "VALUES (:ID, 6000000000, 12, 3, 2, :STATUS, :D, :D, :D, -180)");
  insert.Param("ID").SetText(id);
  insert.Param("STATUS").SetInteger(status);
  insert.Param("D").SetDateTime(45292.5);
  insert.Execute();
  session.Commit();
}

template <class Database>
class DbCommand : public ::testing::Test {
 protected:
  void SetUp() override { QUILLOMAR_REQUIRE_DATABASE(database_); }
  // Shell-quoted: PostgreSQL identifiers carry quotes of their own.
  std::string Sid() const {
    std::string quoted = "'";
    for (char c : database_.Identifier())
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  Database database_;
};

TYPED_TEST_SUITE(DbCommand, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

TYPED_TEST(DbCommand, InitInstallsTheSchemaAgainAndAgainAndRegistryShowsTheRows) {
  TCommandResult first =
      RunCli("db init --sid " + this->Sid() + " --emitent 12 --filial 3 --version 3.1.4");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  auto report = nlohmann::json::parse(first.out);
  EXPECT_EQ(report["EmitentID"], 12);
  EXPECT_EQ(report["FilialID"], 3);
  EXPECT_EQ(report["ClientVersion"], "3.1.4");
  EXPECT_EQ(report["ServerVersion"], "3.1.4");

  InsertExport(this->database_.Identifier(), "qm_export_registry", "OUT1", 2);
  InsertExport(this->database_.Identifier(), "qm_received_registry", "IN1", 5);

  TCommandResult again = RunCli("db init --sid " + this->Sid() + " --emitent 12 --filial 4");
  ASSERT_EQ(again.exitCode, 0) << again.err;
  report = nlohmann::json::parse(again.out);
  EXPECT_EQ(report["FilialID"], 4);
  EXPECT_EQ(report["ClientVersion"], "3.1.4");

  TCommandResult outgoing = RunCli("db registry --sid " + this->Sid());
  ASSERT_EQ(outgoing.exitCode, 0) << outgoing.err;
  auto rows = nlohmann::json::parse(outgoing.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["ExportID"], "OUT1");
  EXPECT_EQ(rows[0]["ChangeID"], 6000000000ULL);
  EXPECT_EQ(rows[0]["Status"], "OUTBOX");
  EXPECT_EQ(rows[0]["Type"], "INCREMENTAL");
  EXPECT_EQ(rows[0]["ExportDate"], "2024-01-01 12:00:00");
  EXPECT_EQ(rows[0]["GMTBias"], -180);

  TCommandResult incoming =
      RunCli("db registry --incoming --emitent 12 --filial 3 --sid " + this->Sid());
  ASSERT_EQ(incoming.exitCode, 0) << incoming.err;
  rows = nlohmann::json::parse(incoming.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["ExportID"], "IN1");
  EXPECT_EQ(rows[0]["Status"], "SUCCESS");

  TCommandResult otherSite =
      RunCli("db registry --incoming --emitent 12 --filial 9 --sid " + this->Sid());
  ASSERT_EQ(otherSite.exitCode, 0) << otherSite.err;
  EXPECT_EQ(nlohmann::json::parse(otherSite.out).size(), 0u);
}

// Texts in a database need not be valid UTF-8; the report still comes out.
TEST(DbCommandTest, ARegistryTextThatIsNotUTF8IsReportedReplaced) {
  Testing::TSQLiteTestDatabase database;
  TCommandResult init =
      RunCli("db init --sid " + database.Identifier() + " --emitent 12 --filial 3");
  ASSERT_EQ(init.exitCode, 0) << init.err;
  InsertExport(database.Identifier(), "qm_export_registry", "BAD\xff", 2);
  TCommandResult shown = RunCli("db registry --sid " + database.Identifier());
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  auto rows = nlohmann::json::parse(shown.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["ExportID"], "BAD\xef\xbf\xbd");
}

TEST(DbCommandTest, BadInputIsNamed) {
  TTestFolder folder;
  struct Case {
    std::string arguments;
    std::string message;
  };
  const Case cases[] = {
      {"db init --sid ORCL --emitent 1 --filial 1", "Unknown connect identifier \"ORCL\""},
      {"db init --sid sqlite:" + folder.File("none.db") + " --emitent 1 --filial 1",
       "add --create"},
      {"db init --sid " + folder.File("x.db") + " --create --emitent 70000 --filial 1",
       "70000 of --emitent"},
      {"db init --sid " + folder.File("x.db") +
           " --create --emitent 1 --filial 1 --version 1.0-beta",
       "\"1.0-beta\""},
      {"db init --sid sqlite:" + folder.Path() + " --create --emitent 1 --filial 1",
       "\"" + folder.Path() + "\" is not a regular file and cannot hold a SQLite database"},
      {"db init --sid sqlite:/dev/zero --emitent 1 --filial 1",
       "\"/dev/zero\" is not a regular file"},
      {"db registry --sid " + folder.File("x.db") + " --emitent 1", "both --emitent and --filial"},
      {"db registry --sid " + folder.File("missing.db"), "does not exist"},
      {"db registry --sid " + folder.File("x.db") + " --password-file " + folder.File("nofile"),
       "nofile"},
  };
  for (const Case& c : cases) {
    TCommandResult result = RunCli(c.arguments);
    EXPECT_EQ(result.exitCode, 1) << c.arguments;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.arguments << "\n" << result.err;
  }
  EXPECT_FALSE(FileExists(folder.File("none.db")));
}

// Each password below is also what the output must never show.
TEST(DbCommandTest, PasswordsInLibraryErrorsAreMasked) {
  struct Case {
    std::string sid;
    std::string shown;
  };
  const Case cases[] = {
      {"postgresql://bob:Hidden-Pass-1@[::1/db", "\"postgresql://bob:***@[::1/db\""},
      {"postgresql://bob:Hidden%zzPass-2@host/db", "invalid percent-encoded token: \"***\""},
      {"postgresql://host/db?pass%77ord=Hidden%zzPass-3", "?pass%77ord=***\""},
  };
  for (const Case& c : cases) {
    TCommandResult result = RunCli("db registry --sid '" + c.sid + "'");
    EXPECT_EQ(result.exitCode, 1) << c.sid;
    EXPECT_NE(result.err.find(c.shown), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("Pass-"), std::string::npos) << result.err;
  }
}

TEST(DbCommandTest, PasswordsInTheSidAreNeverPrinted) {
  Testing::TPostgreSQLTestDatabase database;
  QUILLOMAR_REQUIRE_DATABASE(database);
  std::string uri = Testing::EnvironmentText("QUILLOMAR_TEST_PG_URI");
  // Both servers trust the test's connections, so the passwords go unused.
  struct Case {
    std::string sid;
    std::string shown;
  };
  std::vector<Case> cases{
      {database.Identifier() + " password=Hidden\\ Pass-1",
       database.Identifier() + " password=***"},
      {database.Identifier() + " password='Hidden \\'Pass-2'",
       database.Identifier() + " password=***"},
  };
  if (!uri.empty()) {
    std::string schema =
        Testing::WithPostgreSQLOption(uri, "options", "-c search_path=" + database.Schema());
    cases.push_back({schema + "&pass%77ord=Hidden-Pass-3", schema + "&pass%77ord=***"});
  }
  for (const Case& c : cases) {
    std::string quoted = "'";
    for (char ch : c.sid) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    TCommandResult result = RunCli("db init --sid " + quoted + "' --emitent 1 --filial 2");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out)["SID"], c.shown);
    EXPECT_EQ(result.out.find("Pass-"), std::string::npos) << result.out;
    EXPECT_EQ(result.err.find("Pass-"), std::string::npos) << result.err;
  }
}

TEST(DbCommandTest, ConfigShowMasksThePasswordInTheSid) {
  TTestFolder folder;
  std::string file = folder.File("q.xml");
  WriteWholeFile(file,
                 "<?xml version=\"1.0\"?><AppConfig><Profiles><Profile ProfileName=\"P\">"
                 "<Database SID=\"postgresql://bob:Hidden-Pass@db7/site?sslmode=require\" "
                 "User=\"bob\" Password=\"Other-Pass\"/></Profile></Profiles></AppConfig>");
  TCommandResult shown = RunCli("config show --config " + file);
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  auto json = nlohmann::json::parse(shown.out);
  EXPECT_EQ(json["Profiles"][0]["Database"]["SID"],
            "postgresql://bob:***@db7/site?sslmode=require");
  EXPECT_EQ(shown.out.find("Hidden"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("Other-Pass"), std::string::npos) << shown.out;
}

TEST(DbCommandTest, ARefusedLoginNamesTheServerButNotThePassword) {
  std::string uri = Testing::EnvironmentText("QUILLOMAR_TEST_PG_URI");
  if (uri.empty()) {
    if (Testing::EnvironmentText("CI") == "true") FAIL() << "QUILLOMAR_TEST_PG_URI is not set";
    GTEST_SKIP() << "QUILLOMAR_TEST_PG_URI is not set";
  }
  TTestFolder folder;
  WriteWholeFile(folder.File("pw"), "Not-The-Password\n");
  TCommandResult result = RunCli("db registry --sid '" + uri +
                                 "' --user qm_nobody --password-file " + folder.File("pw"));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("Cannot connect to \"postgresql://"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("Not-The-Password"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace Quillomar::Cli
