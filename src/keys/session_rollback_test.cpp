#include "keys/session_rollback.h"

#include <gtest/gtest.h>

#include "db/sql/statement.h"
#include "keys/issuer_keys.h"
#include "keys/keys_test_support.h"

namespace Quillomar {
namespace {

// The messages the database layer gives when the session is gone keep it
// from a rollback; every other failure rolls back.
TEST(SessionRollback, OnlyAGoneSessionIsKept) {
  EXPECT_TRUE(KeepsSession("Lost the connection to \"host=db\": server closed the connection"));
  EXPECT_TRUE(KeepsSession("The session to \"sqlite:/x.db\" is not connected"));
  EXPECT_FALSE(KeepsSession("relation \"T_ISSUER_KEY\" does not exist (SQLSTATE 42P01)"));
  EXPECT_FALSE(KeepsSession(""));
}

TEST(SessionRollback, KeysOfASessionThatIsNotConnectedGiveResult11) {
  Testing::TKeysFolder folder;
  folder.MakeAndLoadKek();
  TDbSession session;
  std::vector<EM_KEY> keys;
  EXPECT_EQ(LoadIssuerKeys(session, keys), TKeyResult::DATABASE_ERROR);
  try {
    TDbQuery query(session, "SELECT 1");
    FAIL() << "a session that is not connected ran a query";
  } catch (const EDatabaseError& error) {
    EXPECT_TRUE(KeepsSession(error.what())) << error.what();
  }
}

}  // namespace
}  // namespace Quillomar
