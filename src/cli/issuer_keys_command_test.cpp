// `issuer-keys init-kek`, `add` and `generate`, run from a program folder of
// the test's own: a copy of the tool with the test hardware library beside it.

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"
#include "keys/issuer_key_values.h"
#include "platform/files.h"

namespace Quillomar::Cli {
namespace {

// Typed over every test database kind; each test gets a fresh database and a folder of its own
// that holds the tool, the test hardware library and, once init-kek has run, the KEK file.
template <class Database>
class IssuerKeysCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLOMAR_REQUIRE_DATABASE(database_);
    // A link where the file system allows one: the tool is large.
    std::error_code linked;
    // create_hard_link reports failure through linked instead of throwing, for example when the
    // folder is on another file system; a full copy then takes its place.
    std::filesystem::create_hard_link(QUILLOMAR_CLI, Program(), linked);
    if (linked) std::filesystem::copy_file(QUILLOMAR_CLI, Program());
    std::filesystem::copy_file(QM_TEST_HWID_LIBRARY,
                               folder_ / IssuerKeyValues::kHardwareLibraryName);
    // Every test starts from a created database with the sample data, for emitent 12 and filial 1.
    TCommandResult init = Run("db init --emitent 12 --filial 1 --create --with-sample " + Sid());
    ASSERT_EQ(init.exitCode, 0) << init.err;
  }

  std::string Program() const { return folder_ / "quillomar"; }
  std::string KekFile() const { return folder_ / IssuerKeyValues::kKekFileName; }

  // Wraps the identifier in single quotes and writes each quote inside it as '\'' (close, escaped
  // quote, reopen), so a'b becomes --sid 'a'\''b'.
  std::string Sid() const {
    std::string quoted = "--sid '";
    for (char c : database_.Identifier())
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  TCommandResult Run(const std::string& arguments) { return RunCommand(Program(), arguments); }

  // Adds one T_ISSUER_CODE row with the given record id and filial; the generate test adds filials
  // 1 and 2 so that only the first matches --filial 1.
  void AddRecord(int64_t id, int64_t filial) {
    TDbSession session;
    session.Connect("", "", database_.Identifier());
    TDbStatement statement(session,
                           "INSERT INTO \"T_ISSUER_CODE\" VALUES ('CARD', :ID, 0, 12, :FILIAL, 7, "
                           "10, 2000, 30, NULL)");
    statement.Param("ID").SetInteger(id);
    statement.Param("FILIAL").SetInteger(filial);
    statement.Execute();
    session.Commit();
  }

  // The first column of every row of a query.
  std::vector<std::string> Column(const std::string& sql) {
    TDbSession session;
    session.Connect("", "", database_.Identifier());
    TDbQuery query(session, sql);
    std::vector<std::string> values;
    query.Open();
    while (query.Next()) values.push_back(query.IsNull(0) ? "NULL" : query.AsText(0));
    return values;
  }

  Database database_;
  TTestFolder folder_;
};
TYPED_TEST_SUITE(IssuerKeysCommand, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

TYPED_TEST(IssuerKeysCommand, InitKekMakesTheFileBesideTheProgramOnce) {
  TCommandResult made = this->Run("issuer-keys init-kek");
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // The reported KEK path is the file beside the copied program.
  EXPECT_EQ(nlohmann::json::parse(made.out)["KekFile"], this->KekFile());
  std::string content = ReadWholeFile(this->KekFile());

  // A second run must fail with no stdout and must leave the first KEK's bytes unchanged.
  TCommandResult again = this->Run("issuer-keys init-kek");
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, "quillomar: The KEK file \"" + this->KekFile() +
                           "\" exists; a KEK file is never overwritten\n");
  EXPECT_EQ(ReadWholeFile(this->KekFile()), content);
}

TYPED_TEST(IssuerKeysCommand, AddStoresAKeyUnderTheKekAndGenerateStoresTheSitesCodes) {
  // Before any KEK exists, add already fails while loading it.
  TCommandResult noKek = this->Run("issuer-keys add --id 7 " + this->Sid());
  EXPECT_EQ(noKek.exitCode, 1);
  EXPECT_EQ(noKek.err, "quillomar: Cannot load the KEK file \"" + this->KekFile() +
                           "\": The KEK file could not be opened\n");

  ASSERT_EQ(this->Run("issuer-keys init-kek").exitCode, 0);
  TCommandResult added = this->Run("issuer-keys add --id 7 " + this->Sid());
  ASSERT_EQ(added.exitCode, 0) << added.err;
  nlohmann::json report = nlohmann::json::parse(added.out);
  EXPECT_EQ(report["KeyID"], 7);
  std::string kcv = report["KCV"];
  std::vector<std::string> texts = this->Column("SELECT \"KEY_TEXT\" FROM \"T_ISSUER_KEY\"");
  ASSERT_EQ(texts.size(), 1u);
  // The stored key text is 38 characters, and its part from position 32 on equals the reported
  // KCV: 32 characters of key, then 6 of check value.
  EXPECT_EQ(texts[0].size(), 38u);
  EXPECT_EQ(texts[0].substr(32), kcv);

  // Adding the same id again fails; only the start of the message is compared, because rfind at
  // position 0 acts as a starts-with test.
  TCommandResult twice = this->Run("issuer-keys add --id 7 " + this->Sid());
  EXPECT_EQ(twice.exitCode, 1);
  EXPECT_EQ(twice.err.rfind("quillomar: Cannot add the issuer key 7 to T_ISSUER_KEY: ", 0), 0u)
      << twice.err;

  // With no records for the site, generate still prints its JSON report on stdout, with Result 25
  // and its text, and exits with 1.
  TCommandResult nothing = this->Run("issuer-keys generate --emitent 12 --filial 1 " + this->Sid());
  EXPECT_EQ(nothing.exitCode, 1);
  EXPECT_EQ(nlohmann::json::parse(nothing.out),
            nlohmann::json::parse(R"({"EmitentID": 12, "FilialID": 1, "Result": 25,
                                      "ResultText": "There are no records to process"})"));
  EXPECT_EQ(nothing.err, "quillomar: There are no records to process\n");

  // Record 1 belongs to filial 1 and record 2 to filial 2; generating for filial 1 gives record 1
  // a seven-digit code and leaves record 2's code NULL.
  this->AddRecord(1, 1);
  this->AddRecord(2, 2);
  TCommandResult generated =
      this->Run("issuer-keys generate --emitent 12 --filial 1 " + this->Sid());
  EXPECT_EQ(generated.exitCode, 0) << generated.err;
  EXPECT_EQ(nlohmann::json::parse(generated.out)["Result"], 0);
  std::vector<std::string> codes =
      this->Column("SELECT \"CODE\" FROM \"T_ISSUER_CODE\" ORDER BY \"RECORD_ID\"");
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0].size(), 7u);
  EXPECT_EQ(codes[0].find_first_not_of("0123456789"), std::string::npos) << codes[0];
  EXPECT_EQ(codes[1], "NULL");
}

TYPED_TEST(IssuerKeysCommand, RefusesKeyIdsAndSiteNumbersOutOfRange) {
  // 2147483648 is 2^31, one past the largest signed 32-bit value; 65536 is one past 65535.
  TCommandResult id = this->Run("issuer-keys add --id 2147483648 " + this->Sid());
  EXPECT_EQ(id.exitCode, 1);
  EXPECT_EQ(id.err, "quillomar: The issuer key id 2147483648 is outside the signed 32-bit range\n");
  TCommandResult site = this->Run("issuer-keys generate --emitent 65536 --filial 1 " + this->Sid());
  EXPECT_EQ(site.exitCode, 1);
  EXPECT_EQ(site.err, "quillomar: The value 65536 of --emitent is outside 0 to 65535\n");
}

}  // namespace
}  // namespace Quillomar::Cli
