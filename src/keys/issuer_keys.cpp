/*
 * Checks, loads, creates and stores issuer key rows. A row's text is the 16-byte key encrypted
 * under the KEK as 32 hexadecimal digits, followed by 6 digits of the plain key's KCV.
 * CheckIssuerKeyRow decrypts the key with the plain KEK from DecryptKek, recomputes the KCV and
 * compares it with the stored one. The key that is kept is still the encrypted one. LoadIssuerKeys
 * runs that check on each database row. NewIssuerKeyText builds the same text from a random key,
 * and AddIssuerKey inserts it and commits.
 */
#include "keys/issuer_keys.h"

#include <charconv>
#include <cstring>
#include <limits>

#include <openssl/rand.h>

#include "crypto/crypto.h"
#include "db/sql/statement.h"
#include "keys/issuer_key_sql.h"
#include "keys/issuer_key_values.h"
#include "keys/kek.h"
#include "keys/session_rollback.h"
#include "keys/triple_des.h"
#include "platform/exception.h"
#include "platform/hex.h"

namespace Quillomar {
namespace {

// Two hex digits per byte: a 16-byte key takes 32 digits.
constexpr size_t kEncryptedKeyDigits = 2 * kDesKeySize;

// from_chars must use the whole text: "-2" gives -2, while "12a", " 12" or "+12" give nothing, as
// does a number outside int64_t.
std::optional<int64_t> KeyIDValue(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

TKeyResult CheckIssuerKeyRow(int64_t keyID, std::string_view text, const uint8_t* kek,
                             EM_KEY& key) {
  // The length is checked first, so the second part of the text below is always exactly 6 digits,
  // which is 3 bytes.
  if (keyID < std::numeric_limits<int32_t>::min() || keyID > std::numeric_limits<int32_t>::max() ||
      text.size() != kIssuerKeyTextLength)
    return TKeyResult::ISSUER_KEY_ROWS_REJECTED;
  std::string encrypted;
  std::string storedKcv;
  if (!HexToBytes(text.substr(0, kEncryptedKeyDigits), encrypted) ||
      !HexToBytes(text.substr(kEncryptedKeyDigits), storedKcv))
    return TKeyResult::ISSUER_KEY_ROWS_REJECTED;
  TSecureBuffer plain(kDesKeySize);
  // The plain key is needed only to compute the KCV. It stays in a TSecureBuffer and is never
  // returned.
  if (!TripleDesCbc(kek, encrypted.data(), plain.Data(), kDesKeySize, false))
    return TKeyResult::ISSUER_KEY_NOT_DECRYPTED;
  uint8_t kcv[kKeyCheckValueSize];
  if (!KeyCheckValue(plain.Data(), kcv)) return TKeyResult::KEY_CHECK_VALUE_FAILED;
  if (std::memcmp(kcv, storedKcv.data(), kKeyCheckValueSize) != 0)
    return TKeyResult::ISSUER_KEY_ROWS_REJECTED;
  key.KeyID = static_cast<int32_t>(keyID);
  // The caller gets the encrypted bytes, not the plain key.
  std::memcpy(key.Key, encrypted.data(), kDesKeySize);
  return TKeyResult::SUCCESS;
}

TKeyResult LoadIssuerKeys(TDbSession& session, std::vector<EM_KEY>& keys) {
  keys.clear();
  // Checked before any query, so a missing KEK gives KEK_NOT_LOADED without touching the database.
  if (!KekLoaded()) return TKeyResult::KEK_NOT_LOADED;
  try {
    TDbQuery query(session, kIssuerKeyRowsSQL);
    query.Open();
    TSecureBuffer kek;
    // result stays SUCCESS unless a row is rejected. A later good row does not reset it.
    TKeyResult result = DecryptKek(kek);
    if (result != TKeyResult::SUCCESS) return result;
    bool any = false;
    while (query.Next()) {
      any = true;
      std::optional<int64_t> keyID =
          query.IsNull(0) ? std::nullopt : KeyIDValue(query.AsDecimal(0));
      EM_KEY key;
      TKeyResult row = keyID ? CheckIssuerKeyRow(*keyID, query.AsText(1), kek.Data(), key)
                             : TKeyResult::ISSUER_KEY_ROWS_REJECTED;
      // A decrypt failure ends the load at once, but the keys already collected stay in `keys`.
      if (row == TKeyResult::ISSUER_KEY_NOT_DECRYPTED) return TKeyResult::ISSUER_KEY_ROWS_REJECTED;
      if (row == TKeyResult::KEY_CHECK_VALUE_FAILED) return row;
      if (row == TKeyResult::SUCCESS)
        keys.push_back(key);
      else
        result = row;
    }
    // Rows that were all rejected give ISSUER_KEY_ROWS_REJECTED. NO_ISSUER_KEYS applies only when
    // the table had no rows at all.
    return any ? result : TKeyResult::NO_ISSUER_KEYS;
  } catch (const std::exception& error) {
    if (!KeepsSession(error.what())) RollBackQuietly(session);
    return TKeyResult::DATABASE_ERROR;
  }
}

std::string NewIssuerKeyText(std::string& kcv) {
  TSecureBuffer kek;
  TKeyResult result = DecryptKek(kek);
  if (result != TKeyResult::SUCCESS)
    throw Exception("Cannot make an issuer key: the KEK is not available (result " +
                    std::to_string(static_cast<int>(result)) + ")");
  TSecureBuffer key(kDesKeySize);
  // RAND_priv_bytes draws from OpenSSL's private generator. A return other than 1 means no key was
  // made.
  if (RAND_priv_bytes(key.Data(), static_cast<int>(key.Size())) != 1)
    throw ECryptoProviderError("Cannot make a random issuer key");
  uint8_t check[kKeyCheckValueSize];
  uint8_t encrypted[kDesKeySize];
  if (!KeyCheckValue(key.Data(), check) ||
      !TripleDesCbc(kek.Data(), key.Data(), encrypted, kDesKeySize, true))
    throw ECryptoProviderError("Cannot encrypt a new issuer key under the KEK");
  // `kcv` is written only when the whole text is built; every failure before this throws first.
  kcv = BytesToHex(check, sizeof check);
  return BytesToHex(encrypted, sizeof encrypted) + kcv;
}

void AddIssuerKey(TDbSession& session, int32_t keyID, const std::string& keyText) {
  try {
    TDbStatement statement(session, kAddIssuerKeySQL);
    statement.Param("KEY_ID").SetInteger(keyID);
    statement.Param("KEY_TEXT").SetText(keyText);
    statement.Execute();
    // Only EDatabaseError is caught. A failed insert or commit is rolled back and raised again
    // with the key id added.
    session.Commit();
  } catch (const EDatabaseError& error) {
    RollBackQuietly(session);
    throw EDatabaseError("Cannot add the issuer key " + std::to_string(keyID) +
                         " to T_ISSUER_KEY: " + error.what());
  }
}

}  // namespace Quillomar
