// `db init --with-sample` installs the reference deployment, and the source
// queries of its meta configuration select what the exports need.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cli/cli_test_support.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"
#include "exchange/messages/meta_config.h"

namespace Quillomar::Cli {
namespace {

void Replace(std::string& text, const std::string& name, const std::string& value) {
  for (size_t pos = text.find(name); pos != std::string::npos;
       pos = text.find(name, pos + value.size()))
    text.replace(pos, name.size(), value);
}

template <class Database>
class SampleDeployment : public ::testing::Test {
 protected:
  static constexpr bool kPostgreSQL = Database::kBackend == TDbBackend::POSTGRESQL;

  void SetUp() override {
    QUILLOMAR_REQUIRE_DATABASE(database_);
    meta_.LoadFromFile(QM_SOURCE_DIR "/deploy/metaconfig.xml");
  }

  std::string Sid() const {
    std::string quoted = "'";
    for (char c : database_.Identifier())
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

  // The table's source query with the macros an export of issuer 12, branch
  // 3 for March 2024 would give it: key -> the other columns as texts. An
  // incremental query returns the four row-kind columns after the fields.
  std::map<int64_t, std::vector<std::string>> Select(TDbSession& session,
                                                     const TExportParams& section,
                                                     const std::string& target, bool diff) {
    TDbQuery bound(session, "SELECT change_id FROM qm_change_counter");
    EXPECT_TRUE(bound.OpenFirst());
    std::string changeID = bound.AsText(0);
    bound.Close();
    for (const TTableParams& table : section.Tables) {
      if (table.Target != target) continue;
      std::string sql = table.Source;
      Replace(sql, "{QM:ChangeID}", changeID);
      Replace(sql, "{QM:EmitentID}", "12");
      Replace(sql, "{QM:FilialID}", "3");
      Replace(sql, "{QM:FilterFromDay}", "2024-03-01 00:00:00");
      Replace(sql, "{QM:FilterToNextDay}", "2024-04-01 00:00:00");
      TDbQuery query(session, sql);
      query.Open();
      const auto& columns = query.Columns();
      std::map<int64_t, std::vector<std::string>> rows;
      while (query.Next()) {
        std::vector<std::string>& row = rows[query.AsInteger(0)];
        for (size_t i = 1; i < columns.size(); ++i)
          row.push_back(query.IsNull(i) ? "-" : query.AsText(i));
      }
      EXPECT_EQ(columns.size(), table.Fields.Count() + (diff ? 4 : 0)) << target;
      if (diff && columns.size() >= 4) {
        EXPECT_EQ(columns[columns.size() - 4].Name + columns[columns.size() - 1].Name,
                  "QM_ROW_FLAGQM_DELETE_CHANGE");
      }
      return rows;
    }
    ADD_FAILURE() << "no table " << target;
    return {};
  }

  Database database_;
  TMetaConfig meta_;
};

TYPED_TEST_SUITE(SampleDeployment, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

TYPED_TEST(SampleDeployment, InitInstallsTheTablesTheirCaptureAndRowsThatAreNotExported) {
  for (int run = 0; run < 2; ++run) {
    TCommandResult init =
        RunCli("db init --sid " + this->Sid() + " --emitent 12 --filial 3 --with-sample");
    ASSERT_EQ(init.exitCode, 0) << init.err;
  }
  TDbSession session;
  session.Connect("", "", this->database_.Identifier());
  TDbQuery customer(
      session, R"(SELECT "NAME", "CODE", "TAX_NUMBER", "PHOTO" FROM "T_CUSTOMER" WHERE "ID" = 1)");
  ASSERT_TRUE(customer.OpenFirst());
  EXPECT_EQ(customer.AsText(0), "ООО «Ромашка»");
  EXPECT_EQ(customer.AsText(1), "VIP");
  EXPECT_EQ(customer.AsDecimal(2), "770123456789012345");
  EXPECT_EQ(customer.AsBytes(3), std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  customer.Close();
  if (this->kPostgreSQL) {
    TDbQuery wide(session, R"(SELECT "REFERENCE" FROM "T_PAYMENT" WHERE "ID" = 1)");
    ASSERT_TRUE(wide.OpenFirst());
    EXPECT_EQ(wide.AsDecimal(0), "12345678901234567890123456789012345678");
  }

  // The sample rows are everyone's: no incremental export sends them.
  for (const char* target : {"T_CUSTOMER", "T_ACCOUNT", "T_PAYMENT"}) {
    EXPECT_TRUE(this->Select(session, this->meta_.ClientDiffParams, target, true).empty())
        << target;
    EXPECT_TRUE(this->Select(session, this->meta_.ServerDiffParams, target, true).empty())
        << target;
  }
  // Full exports of March 2024.
  EXPECT_EQ(this->Select(session, this->meta_.ClientFullParams, "T_PAYMENT", false).size(), 5u);
  EXPECT_EQ(this->Select(session, this->meta_.ServerFullParams, "T_CUSTOMER", false).size(), 1u);
  EXPECT_EQ(this->Select(session, this->meta_.ClientFullParams, "T_ACCOUNT", false).size(), 1u);

  // Local changes: one of each kind.
  TDbStatement(session, R"(UPDATE "T_ACCOUNT" SET "BALANCE" = 14000.5 WHERE "ID" = 2)").Execute();
  TDbStatement(session, R"(DELETE FROM "T_PAYMENT" WHERE "ID" = 2)").Execute();
  TDbStatement(session, R"(INSERT INTO "T_CUSTOMER" ("ID", "CODE", "NAME", "OPENED_ON") )"
                        R"(VALUES (4, 'NEW', 'Новый клиент', '2024-05-01 10:00:00'))")
      .Execute();
  session.Commit();
  using TRows = std::map<int64_t, std::vector<std::string>>;
  // SQLite numbered the sample's twelve replicated changes; PostgreSQL gave
  // them the counter's value then, 0, and numbers only the local ones.
  auto number = [this](int sqlite, int postgresql) {
    return std::to_string(this->kPostgreSQL ? postgresql : sqlite);
  };
  for (const TExportParams* section :
       {static_cast<const TExportParams*>(&this->meta_.ClientDiffParams),
        static_cast<const TExportParams*>(&this->meta_.ServerDiffParams)}) {
    EXPECT_EQ(this->Select(session, *section, "T_CUSTOMER", true),
              (TRows{{4,
                      {"NEW", "Новый клиент", "-", "2024-05-01 10:00:00", "-", "0", number(15, 3),
                       "0", "0"}}}));
    TRows accounts = this->Select(session, *section, "T_ACCOUNT", true);
    ASSERT_EQ(accounts.size(), 1u);
    ASSERT_EQ(accounts[2].size(), 9u);
    EXPECT_EQ(std::vector<std::string>(accounts[2].begin() + 5, accounts[2].end()),
              (std::vector<std::string>{"0", number(5, 0), number(13, 1), "0"}));
    EXPECT_EQ(this->Select(session, *section, "T_PAYMENT", true),
              (TRows{{2, {"-", "-", "-", "-", "-", "0", number(9, 0), "0", number(14, 2)}}}));
  }
}

}  // namespace
}  // namespace Quillomar::Cli
