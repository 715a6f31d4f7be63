/*
 * Derives a short code from three inputs and a key id by two rounds of digit encryption. The first
 * round runs under an issuer key unwrapped with the KEK, and the second under a fixed code key.
 * The KEK and the issuer key live in secure buffers local to ComputeCode, and the KEK is dropped
 * as soon as the issuer key is out.
 */
#include "keys/code_computation.h"

#include <algorithm>

#include "keys/code_format.h"
#include "keys/digit_cipher.h"
#include "keys/issuer_key_values.h"
#include "keys/kek.h"

namespace Quillomar {
namespace {

constexpr size_t kMinDigitsLength = 2;
constexpr size_t kMaxDigitsLength = 12;
constexpr size_t kCodeHead = 3;
constexpr size_t kCodeTail = 4;

}  // namespace

const TCodeValues& DeploymentCodeValues() {
  // Built once on the first call and shared by every later caller.
  static const TCodeValues values{IssuerKeyValues::kCodeKey, IssuerKeyValues::kDigitMask,
                                  IssuerKeyValues::kDigitsFormat, IssuerKeyValues::kCodeFormat};
  return values;
}

TKeyResult ComputeCode(const std::vector<EM_KEY>& keys, int64_t keyID, int64_t u, int64_t v,
                       int64_t w, const TCodeValues& values, std::string& code) {
  if (keys.empty()) return TKeyResult::NO_ISSUER_KEYS;
  auto found =
      std::find_if(keys.begin(), keys.end(), [&](const EM_KEY& key) { return key.KeyID == keyID; });
  if (found == keys.end()) return TKeyResult::ISSUER_KEY_NOT_FOUND;
  TSecureBuffer kek;
  TKeyResult result = DecryptKek(kek);
  if (result != TKeyResult::SUCCESS) return result;
  TSecureBuffer issuerKey(kDesKeySize);
  if (!TripleDesCbc(kek.Data(), found->Key, issuerKey.Data(), kDesKeySize, false))
    return TKeyResult::ISSUER_KEY_NOT_DECRYPTED;
  kek = TSecureBuffer();

  std::optional<std::string> digits = FormatCodeText(values.DigitsFormat, {u, keyID, w, v});
  if (!digits || digits->size() < kMinDigitsLength || digits->size() > kMaxDigitsLength)
    return TKeyResult::DIGITS_LENGTH;
  // With the minimum of two digits, this leaves an empty string to encrypt.
  std::string encrypted = digits->substr(2);
  if (!EncryptDigits(encrypted, issuerKey.Data(), values.Mask))
    return TKeyResult::DIGIT_ENCRYPTION_FAILED;
  std::optional<std::string> text =
      FormatCodeText(values.CodeFormat, {u, keyID, std::string_view(encrypted)});
  if (!text || !EncryptDigits(*text, values.CodeKey.data(), values.Mask))
    return TKeyResult::DIGIT_ENCRYPTION_FAILED;
  const size_t length = text->size();
  // For a 10-character text this joins characters 0–2 and 6–9; below 7 characters the two parts
  // overlap.
  code = text->substr(0, std::min(kCodeHead, length)) +
         text->substr(length - std::min(kCodeTail, length));
  return TKeyResult::SUCCESS;
}

}  // namespace Quillomar
