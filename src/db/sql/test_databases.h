#pragma once

// Throwaway databases for the typed tests that run against every backend:
// SQLite files in a temporary folder, and schemas of their own on the
// PostgreSQL server that QUILLOMAR_TEST_PG names (scripts/with-test-services
// starts one). Without that variable the PostgreSQL cases skip, except under
// CI, where they fail.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/sql/connect_id.h"
#include "db/sql/session.h"
#include "db/sql/statement.h"

namespace Quillomar::Testing {

inline std::string EnvironmentText(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A libpq keyword string or URI with one more option.
inline std::string WithPostgreSQLOption(const std::string& identifier, const std::string& keyword,
                                        const std::string& value) {
  if (identifier.rfind("postgres", 0) == 0 && identifier.find("://") != std::string::npos) {
    std::string escaped;
    for (char c : value)
      escaped += c == '=' ? std::string("%3D") : c == ' ' ? std::string("%20") : std::string(1, c);
    return identifier + (identifier.find('?') == std::string::npos ? "?" : "&") + keyword + "=" +
           escaped;
  }
  return identifier + " " + keyword + "='" + value + "'";
}

class TSQLiteTestDatabase {
 public:
  static constexpr TDbBackend kBackend = TDbBackend::SQLITE;
  static constexpr const char* kName = "SQLite";

  TSQLiteTestDatabase() {
    char pattern[] = "/tmp/qm-db-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder_ = pattern;
    identifier_ = "sqlite:" + folder_ + "/test.db";
    CreateSQLiteDatabase(identifier_);
  }
  ~TSQLiteTestDatabase() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  bool Available() const { return true; }
  const std::string& Identifier() const { return identifier_; }
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
  std::string identifier_;
};

class TPostgreSQLTestDatabase {
 public:
  static constexpr TDbBackend kBackend = TDbBackend::POSTGRESQL;
  static constexpr const char* kName = "PostgreSQL";

  TPostgreSQLTestDatabase() : server_(EnvironmentText("QUILLOMAR_TEST_PG")) {
    if (server_.empty()) return;
    static std::atomic<int> counter{0};
    schema_ = "qm_test_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    TDbSession admin;
    admin.Connect("", "", server_);
    admin.ExecuteScript("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE; CREATE SCHEMA " + schema_);
    admin.Commit();
    identifier_ = WithPostgreSQLOption(server_, "options", "-c search_path=" + schema_);
  }
  ~TPostgreSQLTestDatabase() {
    if (schema_.empty()) return;
    try {
      TDbSession admin;
      admin.Connect("", "", server_);
      admin.ExecuteScript("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
      admin.Commit();
    } catch (...) {
      // The cluster is thrown away after the run anyway.
    }
  }

  bool Available() const { return !server_.empty(); }
  const std::string& Identifier() const { return identifier_; }
  // The server as the environment names it, without the test's schema.
  const std::string& Server() const { return server_; }
  const std::string& Schema() const { return schema_; }

 private:
  std::string server_;
  std::string schema_;
  std::string identifier_;
};

// For the SetUp of a typed fixture: stops the test when the backend is not
// there, loudly under CI.
#define QUILLOMAR_REQUIRE_DATABASE(database)                                                     \
  do {                                                                                           \
    if (!(database).Available()) {                                                               \
      if (::Quillomar::Testing::EnvironmentText("CI") == "true")                                 \
        FAIL()                                                                                   \
            << "QUILLOMAR_TEST_PG is not set: run the tests through scripts/with-test-services"; \
      GTEST_SKIP() << "QUILLOMAR_TEST_PG is not set; run through scripts/with-test-services";    \
    }                                                                                            \
  } while (false)

using TAllTestDatabases = ::testing::Types<TSQLiteTestDatabase, TPostgreSQLTestDatabase>;

struct TTestDatabaseNames {
  template <class T>
  static std::string GetName(int) {
    return T::kName;
  }
};

}  // namespace Quillomar::Testing
