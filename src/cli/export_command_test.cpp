/*
 * Drives the export subcommand end to end against every test database type. SetUp initialises a
 * database as issuer 12, branch 3, adds a two-row items table, writes a meta configuration whose
 * one ClientFull table reads it, signs it, and saves a client profile named site whose home
 * directory lies in the test folder. Each test then runs export through the Export helper or
 * directly. It checks the JSON report on stdout, the log on stderr, the files left in home/pending
 * and the database's export registry.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"
#include "exchange/messages/meta_config.h"
#include "persist/config.h"
#include "platform/paths.h"

namespace Quillomar::Cli {
namespace {

const std::string kAuthorityKey = QM_SOURCE_DIR "/src/crypto/keys/test-authority.key";

// Wraps text in single quotes for the shell and writes each embedded quote as '\'' so it stays
// literal; it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

template <class Database>
class ExportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLOMAR_REQUIRE_DATABASE(database_);
    // The database is initialised with the same issuer and branch, 12 and 3, as the profile's home
    // directory below.
    TCommandResult init =
        RunCli("db init --sid " + Quote(database_.Identifier()) + " --emitent 12 --filial 3");
    ASSERT_EQ(init.exitCode, 0) << init.err;
    TDbSession session;
    session.Connect("", "", database_.Identifier());
    session.ExecuteScript(
        "CREATE TABLE items (id INTEGER, name VARCHAR(10));"
        "INSERT INTO items VALUES (1, 'one');"
        "INSERT INTO items VALUES (2, 'two')");
    session.Commit();

    TMetaConfig meta;
    meta.Version = 1;
    meta.VersionControl.OC.Version = "5.12.0";
    TTableParams& table = meta.ClientFullParams.Tables.Add();
    table.Target = "ITEMS";
    // The {QM:FilialID} placeholder is left for the exporter to fill in; the target name ITEMS is
    // the name the export log reports its rows under.
    table.Source = "SELECT id, name FROM items WHERE id <= {QM:FilialID} ORDER BY id";
    TFieldParams& id = table.Fields.Add();
    id.FieldName = "ID";
    id.FieldType = TFieldType::NUMBER;
    table.Fields.Add().FieldName = "NAME";
    WriteWholeFile(folder_ / "meta.xml", meta.SaveToString());
    // Export is given the signed meta.met; meta.xml stays unsigned and is reused by the refusal
    // test.
    TCommandResult sign =
        RunCli("meta sign --key " + Quote(kAuthorityKey) + " --in " + Quote(folder_ / "meta.xml") +
               " --out " + Quote(folder_ / "meta.met"));
    ASSERT_EQ(sign.exitCode, 0) << sign.err;

    TAppConfig config;
    TProfile& profile = config.Profiles.Add();
    profile.ProfileName = "site";
    profile.Database.SID = database_.Identifier();
    profile.Replication.Role = TReplicationRole::CLIENT;
    profile.Replication.HomeDir.EmitentID = 12;
    profile.Replication.HomeDir.FilialID = 3;
    profile.Replication.HomeDir.Path = folder_ / "home";
    config.SaveToFile(folder_ / "config.xml");
  }

  // Runs export for the site profile's ClientFull section with the named meta file from the test
  // folder, so each call adds one export to the chain.
  TCommandResult Export(const std::string& meta) {
    return RunCliWithin(60, "export --config " + Quote(folder_ / "config.xml") +
                                " --profile site --section ClientFull --meta " +
                                Quote(folder_ / meta));
  }

  // Returns the sorted file names in home/pending, or an empty list while the folder does not
  // exist yet, as before any export.
  std::vector<std::string> Pending() {
    std::vector<std::string> names;
    std::string folder = folder_ / "home/pending";
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  Database database_;
  TTestFolder folder_;
};

// Each typed test runs once for every database type in TAllTestDatabases.
TYPED_TEST_SUITE(ExportCommand, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

TYPED_TEST(ExportCommand, MakesAChainOfRegisteredExportsAndPrintsTheirDescriptors) {
  TCommandResult first = this->Export("meta.met");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  auto report = nlohmann::json::parse(first.out);
  std::string id = report["ExportID"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(report["Type"], "FULL");
  EXPECT_EQ(report["Status"], "PENDING");
  EXPECT_EQ(report["EmitentID"], 12);
  EXPECT_EQ(report["FilialID"], 3);
  // A first export starts the chain, with change id 0 and no previous export.
  EXPECT_EQ(report["ChangeID"], 0);
  EXPECT_EQ(report["PrevExportID"], "");
  // Exported files are named issuer_branch_exportid, here 12_3_ followed by the 32-character id,
  // with .exp for the data and .met for a copy of the meta file.
  EXPECT_EQ(report["DataFile"], this->folder_ / ("home/pending/12_3_" + id + ".exp"));
  EXPECT_NE(first.err.find("ITEMS: 1 rows"), std::string::npos) << first.err;
  EXPECT_EQ(ReadWholeFile(this->folder_ / ("home/pending/12_3_" + id + ".met")),
            ReadWholeFile(this->folder_ / "meta.met"));

  TCommandResult second = this->Export("meta.met");
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(nlohmann::json::parse(second.out)["PrevExportID"], id);
  // Two exports, each with a .exp and a .met file, leave four files in pending.
  EXPECT_EQ(this->Pending().size(), 4u);

  TCommandResult registry = RunCli("db registry --sid " + Quote(this->database_.Identifier()));
  ASSERT_EQ(registry.exitCode, 0) << registry.err;
  auto rows = nlohmann::json::parse(registry.out);
  // The registry lists both exports, with the first one in the first row.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["ExportID"], id);
  EXPECT_EQ(rows[0]["Status"], "PENDING");
}

TYPED_TEST(ExportCommand, WithoutMetaTheProfilesMetaFileIsUsed) {
  TAppConfig config;
  config.LoadFromFile(this->folder_ / "config.xml");
  // With no --meta option, the profile's MetaFile must be the file that is copied beside the
  // export.
  config.Profiles[0].Replication.MetaFile = this->folder_ / "meta.met";
  config.SaveToFile(this->folder_ / "config.xml");
  TCommandResult result =
      RunCliWithin(60, "export --config " + Quote(this->folder_ / "config.xml") +
                           " --profile site --section ClientFull");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::string id = nlohmann::json::parse(result.out)["ExportID"];
  EXPECT_EQ(ReadWholeFile(this->folder_ / ("home/pending/12_3_" + id + ".met")),
            ReadWholeFile(this->folder_ / "meta.met"));
}

TYPED_TEST(ExportCommand, AnUnsignedOrTamperedMetaFileIsRefused) {
  std::string signedText = ReadWholeFile(this->folder_ / "meta.met");
  // Changes the first occurrence of items to ITEMS, which has the same length, so the text keeps
  // its shape but no longer matches its signature.
  size_t at = signedText.find("items");
  ASSERT_NE(at, std::string::npos);
  signedText.replace(at, 5, "ITEMS");
  WriteWholeFile(this->folder_ / "tampered.met", signedText);
  for (const char* meta : {"meta.xml", "tampered.met"}) {
    TCommandResult result = this->Export(meta);
    EXPECT_NE(result.exitCode, 0) << meta;
    // Searching for ignature matches the word whether its s is capital or lower case.
    EXPECT_NE(result.err.find("ignature"), std::string::npos) << result.err;
    // A refused meta file must not leave any file in pending.
    EXPECT_TRUE(this->Pending().empty()) << meta;
  }
}

// Checks how export chooses the profile and home directory, using a server profile with one home
// directory for issuer 12, branch 3 and a second profile named client. No database is set up, so
// every case fails, and the stderr message shows which check stopped it.
TEST(ExportCommandOptions, AServerExportsTheHomeDirectoryItsOptionsName) {
  TTestFolder folder;
  TAppConfig config;
  TProfile& server = config.Profiles.Add();
  server.ProfileName = "server";
  server.Replication.Role = TReplicationRole::SERVER;
  THomeDirConfig& client = server.Replication.HomeDirs.Add();
  client.EmitentID = 12;
  client.FilialID = 3;
  client.Path = folder / "client";
  TProfile& other = config.Profiles.Add();
  other.ProfileName = "client";
  config.SaveToFile(folder / "config.xml");
  const std::string command = "export --config " + Quote(folder / "config.xml") +
                              " --section ServerFull --meta " + Quote(folder / "none.met");
  // Each case pairs extra options with part of the expected stderr: no issuer or branch on a
  // server, a pair with no home directory, a client profile given a server section, and no profile
  // chosen among two.
  const std::pair<std::string, std::string> cases[] = {
      {" --profile server", "On a server, --emitent and --filial choose the home directory"},
      {" --profile server --emitent 12 --filial 4",
       "Profile \"server\" has no home directory of issuer 12, branch 4"},
      {" --profile client --emitent 12 --filial 3", "profile \"client\" is a client"},
      {"", "has 2 profiles: name one with --profile"},
      // The right home directory gets as far as the meta file.
      {" --profile server --emitent 12 --filial 3", "none.met"},
  };
  for (const auto& [options, message] : cases) {
    TCommandResult result = RunCliWithin(30, command + options);
    EXPECT_NE(result.exitCode, 0) << options;
    EXPECT_NE(result.err.find(message), std::string::npos) << options << ": " << result.err;
  }
}

}  // namespace
}  // namespace Quillomar::Cli
