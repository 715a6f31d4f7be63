/*
 * Tests GenerateCodes against every test database type through a typed fixture. AddRecord inserts
 * and commits rows of T_ISSUER_CODE. Codes reads all codes through a second session. Expected
 * computes a record's code with ComputeCode, using the same key and values the job uses.
 * RefuseStoring adds a trigger that makes storing fail for one record id. Expected needs a loaded
 * KEK, so tests call it after MakeAndLoadKek and before UnloadKek.
 */
#include "keys/code_generation.h"

#include <gtest/gtest.h>

#include <map>

#include "keys/kek.h"
#include "keys/keys_database_test_support.h"
#include "keys/keys_test_support.h"

namespace Quillomar {
namespace {

constexpr const char* kIssuerKey = "0123456789ABCDEFFEDCBA9876543210";

template <class TDatabase>
class CodeGeneration : public Testing::TIssuerKeyDatabase<TDatabase> {
 protected:
  void AddRecord(const std::string& kind, int64_t id, int64_t part, int64_t emitent, int64_t filial,
                 int64_t keyID, int64_t u, int64_t v, int64_t w, const char* code = nullptr) {
    // The statement names no columns, so the values must follow the table's column order.
    TDbStatement statement(this->session_,
                           "INSERT INTO \"T_ISSUER_CODE\" VALUES (:KIND, :ID, :PART, :EMITENT, "
                           ":FILIAL, :KEY_ID, :U, :V, :W, :CODE)");
    statement.Param("KIND").SetText(kind);
    statement.Param("ID").SetInteger(id);
    statement.Param("PART").SetInteger(part);
    statement.Param("EMITENT").SetInteger(emitent);
    statement.Param("FILIAL").SetInteger(filial);
    statement.Param("KEY_ID").SetInteger(keyID);
    statement.Param("U").SetInteger(u);
    statement.Param("V").SetInteger(v);
    statement.Param("W").SetInteger(w);
    if (code)
      statement.Param("CODE").SetText(code);
    else
      statement.Param("CODE").SetNull();
    statement.Execute();
    this->session_.Commit();
  }

  // "KIND/ID/PART" -> code ("NULL" when none), read through a second session,
  // so that only committed codes count.
  std::map<std::string, std::string> Codes() {
    TDbSession reader;
    reader.Connect("", "", this->database_.Identifier());
    TDbQuery query(reader,
                   "SELECT \"RECORD_KIND\", \"RECORD_ID\", \"RECORD_PART\", \"CODE\" FROM "
                   "\"T_ISSUER_CODE\"");
    std::map<std::string, std::string> codes;
    query.Open();
    while (query.Next())
      codes[query.AsText(0) + "/" + query.AsText(1) + "/" + query.AsText(2)] =
          query.IsNull(3) ? "NULL" : query.AsText(3);
    return codes;
  }

  std::string Expected(int64_t keyID, int64_t u, int64_t v, int64_t w) {
    std::string encrypted;
    HexToBytes(folder_.KeyText(kIssuerKey).substr(0, 32), encrypted);
    EM_KEY key;
    key.KeyID = static_cast<int32_t>(keyID);
    std::copy(encrypted.begin(), encrypted.end(), key.Key);
    std::string code;
    // Expected uses the same values as CodeSetup, so its result is the code GenerateCodes should
    // store.
    EXPECT_EQ(ComputeCode({key}, keyID, u, v, w, CodeSetup().Values, code), TKeyResult::SUCCESS);
    return code;
  }

  // The KEK file is looked for in the test folder's path rather than the program's folder.
  TCodeGenerationSetup CodeSetup() { return {folder_.Path(), DeploymentCodeValues()}; }

  // A trigger that refuses to store a code for the record of that id.
  void RefuseStoring(int64_t id) {
    std::string when = "NEW.\"RECORD_ID\" = " + std::to_string(id);
    // PostgreSQL needs a trigger function that raises the error. The other databases raise it
    // inside the trigger body.
    if (this->IsPostgreSQL())
      this->session_.ExecuteScript(
          "CREATE FUNCTION qm_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
          "RAISE EXCEPTION 'storing refused'; END $$; "
          "CREATE TRIGGER qm_refuse BEFORE UPDATE ON \"T_ISSUER_CODE\" FOR EACH ROW WHEN (" +
          when + ") EXECUTE FUNCTION qm_refuse()");
    else
      this->session_.ExecuteScript(
          "CREATE TRIGGER qm_refuse BEFORE UPDATE ON \"T_ISSUER_CODE\" WHEN " + when +
          " BEGIN SELECT RAISE(ABORT, 'storing refused'); END");
    // The trigger is committed so that it is in place when the job's own statements run.
    this->session_.Commit();
  }

  Testing::TKeysFolder folder_;
};
TYPED_TEST_SUITE(CodeGeneration, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

TYPED_TEST(CodeGeneration, StoresTheCodesOfTheSitesRecordsOnly) {
  this->folder_.MakeAndLoadKek();
  this->AddKeyRow(3, this->folder_.KeyText(kIssuerKey));
  // Arguments: kind, id, part, issuer 12, branch 1, key id 3, then u, v and w.
  this->AddRecord("CARD", 1, 0, 12, 1, 3, 10, 2000, 30);
  this->AddRecord("CARD", 2, 1, 12, 1, 3, 11, 2001, 31);
  this->AddRecord("CARD", 3, 0, 12, 2, 3, 12, 2002, 32);             // another branch
  this->AddRecord("CARD", 4, 0, 13, 1, 3, 13, 2003, 33);             // another issuer
  this->AddRecord("CARD", 5, 0, 12, 1, 3, 14, 2004, 34, "1234567");  // has a code
  std::string first = this->Expected(3, 10, 2000, 30);
  std::string second = this->Expected(3, 11, 2001, 31);
  // With the KEK unloaded, a successful run shows that GenerateCodes loads the KEK itself from the
  // setup's folder.
  UnloadKek();

  EXPECT_EQ(GenerateCodes(this->session_, 12, 1, this->CodeSetup()), 0);
  EXPECT_EQ(this->Codes(), (std::map<std::string, std::string>{{"CARD/1/0", first},
                                                               {"CARD/2/1", second},
                                                               {"CARD/3/0", "NULL"},
                                                               {"CARD/4/0", "NULL"},
                                                               {"CARD/5/0", "1234567"}}));
  // Different u, v and w values give different codes here.
  EXPECT_NE(first, second);
  // Nothing is left to do.
  EXPECT_EQ(GenerateCodes(this->session_, 12, 1, this->CodeSetup()), 25);
}

// With no records nothing else happens: no hardware library call, no KEK.
TYPED_TEST(CodeGeneration, NoRecordsGiveResult25WithNothingLoaded) {
  // The only record belongs to branch 2, so issuer 12, branch 1 has none.
  this->AddRecord("CARD", 1, 0, 12, 2, 3, 10, 2000, 30);
  EXPECT_EQ(GenerateCodes(this->session_, 12, 1, this->CodeSetup()), 25);
  EXPECT_EQ(this->folder_.Calls(), 0);
  EXPECT_FALSE(KekLoaded());
}

// The last failure decides: storing failed first and computing last gives
// 26; the other way round 27. The other records get their codes.
TYPED_TEST(CodeGeneration, TheLastFailureDecidesBetween26And27) {
  this->folder_.MakeAndLoadKek();
  this->AddKeyRow(3, this->folder_.KeyText(kIssuerKey));
  std::string good = this->Expected(3, 10, 2000, 30);
  // The trigger refuses storing for record id 1, so it catches A now and D later.
  this->RefuseStoring(1);
  this->AddRecord("A", 1, 0, 12, 1, 3, 10, 2000, 30);  // fails to store
  this->AddRecord("B", 2, 0, 12, 1, 9, 10, 2000, 30);  // no key 9: fails to compute
  this->AddRecord("C", 3, 0, 12, 1, 3, 10, 2000, 30);
  // Records run in the order A, B, C: A fails to store, B then fails to compute, and C succeeds.
  // The last failure is B's, so the result is 26.
  EXPECT_EQ(GenerateCodes(this->session_, 12, 1, this->CodeSetup()), 26);
  EXPECT_EQ(this->Codes(), (std::map<std::string, std::string>{
                               {"A/1/0", "NULL"}, {"B/2/0", "NULL"}, {"C/3/0", good}}));

  // C already has its code and is not read again. The run is A (store fails), B (compute fails),
  // then D (store fails), so the last failure gives 27.
  this->AddRecord("D", 1, 0, 12, 1, 3, 10, 2000, 30);  // fails to store (id 1)
  EXPECT_EQ(GenerateCodes(this->session_, 12, 1, this->CodeSetup()), 27);
  EXPECT_EQ(this->Codes()["C/3/0"], good);
}

TYPED_TEST(CodeGeneration, AKekOrKeyFailureStopsBeforeAnyCode) {
  this->AddRecord("CARD", 1, 0, 12, 1, 3, 10, 2000, 30);
  // No KEK file.
  EXPECT_EQ(GenerateCodes(this->session_, 12, 1, this->CodeSetup()), 4);
  this->folder_.MakeAndLoadKek();
  // No keys.
  EXPECT_EQ(GenerateCodes(this->session_, 12, 1, this->CodeSetup()), 22);
  // A rejected key row among good ones.
  this->AddKeyRow(3, this->folder_.KeyText(kIssuerKey));
  // Dropping the first character spoils this row's key text, and one rejected row fails the load
  // with 12 even though key 3 is good.
  this->AddKeyRow(4, this->folder_.KeyText(kIssuerKey).substr(1));
  EXPECT_EQ(GenerateCodes(this->session_, 12, 1, this->CodeSetup()), 12);
  // The hardware library fails.
  this->folder_.SetMode(Testing::THardwareMode::FAILS);
  // 2 is the result when the folder's hardware mode is set to fail.
  EXPECT_EQ(GenerateCodes(this->session_, 12, 1, this->CodeSetup()), 2);
  // Every failure here came before any code was computed.
  EXPECT_EQ(this->Codes()["CARD/1/0"], "NULL");
}

TYPED_TEST(CodeGeneration, ADatabaseFailureGivesResult11) {
  // With the table dropped, reading the records throws, and the result is 11.
  this->session_.ExecuteScript("DROP TABLE \"T_ISSUER_CODE\"");
  this->session_.Commit();
  EXPECT_EQ(GenerateCodes(this->session_, 12, 1, this->CodeSetup()), 11);
  TDbSession closed;
  // A session that never connected also gives 11.
  EXPECT_EQ(GenerateCodes(closed, 12, 1, this->CodeSetup()), 11);
}

// An odd number of digits, from the values of another deployment, fails
// the record with 19 inside and 26 for the run.
TYPED_TEST(CodeGeneration, AnOddDigitCountFailsTheRecord) {
  this->folder_.MakeAndLoadKek();
  this->AddKeyRow(3, this->folder_.KeyText(kIssuerKey));
  this->AddRecord("CARD", 1, 0, 12, 1, 3, 10, 2000, 300);
  TCodeGenerationSetup setup = this->CodeSetup();
  // The third directive now has no width, so w = 300 writes three digits. The digits come to 2 + 2
  // + 3 + 4 = 11, an odd count.
  setup.Values.DigitsFormat = "%02d%02d%d%04d";
  EXPECT_EQ(GenerateCodes(this->session_, 12, 1, setup), 26);
  EXPECT_EQ(this->Codes()["CARD/1/0"], "NULL");
}

}  // namespace
}  // namespace Quillomar
