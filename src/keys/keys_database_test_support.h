#pragma once

// Test support: a throwaway database of each kind with the reference
// deployment's issuer-key tables.

#include <gtest/gtest.h>

#include <string>

#include "db/deploy_text.h"
#include "db/sql/dialect.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"

namespace Quillomar::Testing {

template <class TDatabase>
class TIssuerKeyDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLOMAR_REQUIRE_DATABASE(database_);
    session_.Connect("", "", database_.Identifier());
    session_.ExecuteScript(IsPostgreSQL() ? kPostgreSQLIssuerKeySchemaText
                                          : kSQLiteIssuerKeySchemaText);
    session_.Commit();
  }

  bool IsPostgreSQL() const { return TDatabase::kBackend == TDbBackend::POSTGRESQL; }

  void AddKeyRow(int64_t id, const std::string& text) {
    TDbStatement statement(session_, "INSERT INTO \"T_ISSUER_KEY\" VALUES (:ID, :TEXT)");
    statement.Param("ID").SetInteger(id);
    statement.Param("TEXT").SetText(text);
    statement.Execute();
    session_.Commit();
  }

  // Lets the key text column hold texts longer than 38 characters (SQLite
  // does not enforce the length anyway).
  void WidenKeyText() {
    if (!IsPostgreSQL()) return;
    session_.ExecuteScript(
        "ALTER TABLE \"T_ISSUER_KEY\" ALTER COLUMN \"KEY_TEXT\" TYPE VARCHAR(64)");
    session_.Commit();
  }

  TDatabase database_;
  TDbSession session_;
};

}  // namespace Quillomar::Testing
