#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "keys/key_material.h"
#include "keys/key_result.h"

namespace Quillomar {

// The values a code depends on besides the issuer key; they must be the same
// wherever codes are computed or checked.
struct TCodeValues {
  std::array<uint8_t, kDesKeySize> CodeKey{};
  uint32_t Mask = 0;
  std::string DigitsFormat;
  std::string CodeFormat;
};

// The deployment's values (keys/issuer_key_values.h).
const TCodeValues& DeploymentCodeValues();

// The seven-digit code of inputs u, v and w under the issuer key `keyID` of
// `keys`: the digits of u, the key id, w and v (DigitsFormat, 2 to 12
// characters) without the first two are encrypted with the digit cipher under
// the issuer key; u, the key id and those encrypted digits (CodeFormat) are
// encrypted again under the code key; the code is the first 3 and the last 4
// characters of that. Fails with NO_ISSUER_KEYS, ISSUER_KEY_NOT_FOUND,
// KEK_NOT_LOADED, MEMORY_PROTECTION_FAILED, ISSUER_KEY_NOT_DECRYPTED,
// DIGITS_LENGTH or DIGIT_ENCRYPTION_FAILED (an odd number of digits among
// them). The plain keys are zeroed before it returns.
TKeyResult ComputeCode(const std::vector<EM_KEY>& keys, int64_t keyID, int64_t u, int64_t v,
                       int64_t w, const TCodeValues& values, std::string& code);

}  // namespace Quillomar
