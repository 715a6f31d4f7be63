#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql/session.h"
#include "keys/key_material.h"
#include "keys/key_result.h"

namespace Quillomar {

// An issuer key row's text: 32 hexadecimal digits of the 16-byte key
// encrypted under the KEK, then 6 of the 3-byte KCV of the plain key.
inline constexpr size_t kIssuerKeyTextLength = 38;

// Loads the issuer key rows into `keys`, in the database's order (which is
// by key id). KEK_NOT_LOADED unless the KEK is loaded; NO_ISSUER_KEYS when
// there are none. A row is taken only when its text has 38 hexadecimal
// digits and its KCV matches the key decrypted under the KEK; any other row
// is skipped and makes the result ISSUER_KEY_ROWS_REJECTED, keeping the rows
// taken. A key that does not decrypt gives ISSUER_KEY_ROWS_REJECTED and a
// KCV that cannot be computed KEY_CHECK_VALUE_FAILED at once. A database
// failure rolls the session back (unless the session is gone) and gives
// DATABASE_ERROR.
TKeyResult LoadIssuerKeys(TDbSession& session, std::vector<EM_KEY>& keys);

// Checks one key row against the plain KEK: SUCCESS with `key` filled;
// ISSUER_KEY_ROWS_REJECTED for a row to skip (an id outside 32 bits, a text
// that is not 38 hexadecimal digits, a KCV that does not match);
// ISSUER_KEY_NOT_DECRYPTED or KEY_CHECK_VALUE_FAILED when the cipher fails.
TKeyResult CheckIssuerKeyRow(int64_t keyID, std::string_view text, const uint8_t* kek, EM_KEY& key);

// A new random issuer key as a key row's text, under the loaded KEK; its
// KCV (6 hexadecimal digits) in `kcv`. Raises when the KEK is not loaded.
std::string NewIssuerKeyText(std::string& kcv);

// Stores an issuer key row and commits it; raises, naming the key id, when
// the database refuses it (an id that exists among them).
void AddIssuerKey(TDbSession& session, int32_t keyID, const std::string& keyText);

}  // namespace Quillomar
