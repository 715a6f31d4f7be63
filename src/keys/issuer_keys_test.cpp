/*
 * Typed tests run against every database in TAllTestDatabases. The fixture supplies session_ and
 * AddKeyRow, and TKeysFolder makes and loads a KEK and turns a plain key into row text. Loaded
 * renders each loaded key as "id:hex", and since a loaded key stays encrypted, its hex is compared
 * with the first 32 characters of the row text. The tests cover key id order, skipped rows, no
 * rows and no KEK, a key under another KEK, a database failure, and keys made by NewIssuerKeyText.
 */
#include "keys/issuer_keys.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "keys/keys_database_test_support.h"
#include "keys/keys_test_support.h"

namespace Quillomar {
namespace {

// Plain keys. KeyText encrypts each under the loaded KEK and appends its KCV.
constexpr const char* kKeyA = "0123456789ABCDEFFEDCBA9876543210";
constexpr const char* kKeyB = "00112233445566778899AABBCCDDEEFF";
constexpr const char* kKeyC = "A1B2C3D4E5F60718293A4B5C6D7E8F90";

template <class TDatabase>
class IssuerKeys : public Testing::TIssuerKeyDatabase<TDatabase> {
 protected:
  std::string EncryptedHex(const std::string& text) { return text.substr(0, 32); }
  std::vector<std::string> Loaded(const std::vector<EM_KEY>& keys) {
    std::vector<std::string> rows;
    for (const EM_KEY& key : keys)
      rows.push_back(std::to_string(key.KeyID) + ":" + BytesToHex(key.Key, sizeof key.Key));
    return rows;
  }

  Testing::TKeysFolder folder_;
};
TYPED_TEST_SUITE(IssuerKeys, Testing::TAllTestDatabases, Testing::TTestDatabaseNames);

TYPED_TEST(IssuerKeys, RowsWithMatchingKeyCheckValuesLoadInKeyIdOrder) {
  this->folder_.MakeAndLoadKek();
  std::string a = this->folder_.KeyText(kKeyA);
  std::string b = this->folder_.KeyText(kKeyB);
  this->AddKeyRow(7, a);
  // Lowercase hex must load too. Key -2 is added after 7 but must come first, because the rows are
  // read in key id order.
  std::string lower = b;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  this->AddKeyRow(-2, lower);
  std::vector<EM_KEY> keys;
  ASSERT_EQ(LoadIssuerKeys(this->session_, keys), TKeyResult::SUCCESS);
  EXPECT_EQ(this->Loaded(keys), (std::vector<std::string>{"-2:" + this->EncryptedHex(b),
                                                          "7:" + this->EncryptedHex(a)}));
}

// Rejected rows leave the rest loaded: texts of 37 and 39 characters, a KCV
// that does not match, digits that are not hexadecimal.
TYPED_TEST(IssuerKeys, RejectedRowsAreSkippedAndGiveResult12) {
  // Done before rows of 37 and 39 characters are added.
  this->WidenKeyText();
  this->folder_.MakeAndLoadKek();
  std::string a = this->folder_.KeyText(kKeyA);
  std::string c = this->folder_.KeyText(kKeyC);
  this->AddKeyRow(1, a.substr(0, 37));
  this->AddKeyRow(2, a);
  this->AddKeyRow(3, a + "0");
  this->AddKeyRow(4, this->folder_.KeyText(kKeyB, kKeyC));  // the KCV of another key
  std::string notHex = c;
  // Index 5 lies in the encrypted part, so HexToBytes rejects the row before any decryption.
  notHex[5] = 'G';
  this->AddKeyRow(5, notHex);
  this->AddKeyRow(6, c);
  std::vector<EM_KEY> keys;
  EXPECT_EQ(LoadIssuerKeys(this->session_, keys), TKeyResult::ISSUER_KEY_ROWS_REJECTED);
  EXPECT_EQ(this->Loaded(keys),
            (std::vector<std::string>{"2:" + this->EncryptedHex(a), "6:" + this->EncryptedHex(c)}));
}

TYPED_TEST(IssuerKeys, NoRowsGiveResult22AndNoKekResult10) {
  std::vector<EM_KEY> keys;
  // Nothing has loaded a KEK yet in this test.
  EXPECT_EQ(LoadIssuerKeys(this->session_, keys), TKeyResult::KEK_NOT_LOADED);
  this->folder_.MakeAndLoadKek();
  EXPECT_EQ(LoadIssuerKeys(this->session_, keys), TKeyResult::NO_ISSUER_KEYS);
  EXPECT_TRUE(keys.empty());
}

// A key stored under another KEK does not pass its check.
TYPED_TEST(IssuerKeys, AKeyOfAnotherKekIsRejected) {
  this->folder_.MakeAndLoadKek();
  std::string a = this->folder_.KeyText(kKeyA);
  Testing::TKeysFolder other;
  // Loading the second KEK replaces the first in the single process-wide store, so row 1, which
  // was made under the first KEK, fails its KCV check.
  other.MakeAndLoadKek();
  this->AddKeyRow(1, a);
  std::vector<EM_KEY> keys;
  EXPECT_EQ(LoadIssuerKeys(this->session_, keys), TKeyResult::ISSUER_KEY_ROWS_REJECTED);
  EXPECT_TRUE(keys.empty());
}

TYPED_TEST(IssuerKeys, ADatabaseFailureGivesResult11AndRollsBack) {
  this->folder_.MakeAndLoadKek();
  this->session_.ExecuteScript("DROP TABLE \"T_ISSUER_KEY\"");
  std::vector<EM_KEY> keys;
  EXPECT_EQ(LoadIssuerKeys(this->session_, keys), TKeyResult::DATABASE_ERROR);
  // The drop was rolled back with the session.
  EXPECT_EQ(LoadIssuerKeys(this->session_, keys), TKeyResult::NO_ISSUER_KEYS);
}

TYPED_TEST(IssuerKeys, NewKeysAreStoredUnderTheKekWithTheirKcvAndLoadBack) {
  this->folder_.MakeAndLoadKek();
  std::string kcv;
  std::string text = NewIssuerKeyText(kcv);
  ASSERT_EQ(text.size(), kIssuerKeyTextLength);
  // The KCV that is returned is the same as the text's last 6 digits.
  EXPECT_EQ(text.substr(32), kcv);
  AddIssuerKey(this->session_, 12, text);
  try {
    // A second row with id 12 is refused, and the error must start with the message that names the
    // key.
    AddIssuerKey(this->session_, 12, NewIssuerKeyText(kcv));
    FAIL() << "a second key 12 was stored";
  } catch (const EDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("Cannot add the issuer key 12 to T_ISSUER_KEY: ", 0),
              0u)
        << error.what();
  }
  std::vector<EM_KEY> keys;
  ASSERT_EQ(LoadIssuerKeys(this->session_, keys), TKeyResult::SUCCESS);
  // Only the first key 12 was kept.
  EXPECT_EQ(this->Loaded(keys), (std::vector<std::string>{"12:" + text.substr(0, 32)}));
  UnloadKek();
  // With the KEK unloaded, DecryptKek returns KEK_NOT_LOADED, which NewIssuerKeyText raises as an
  // error.
  EXPECT_THROW(NewIssuerKeyText(kcv), Exception);
}

}  // namespace
}  // namespace Quillomar
