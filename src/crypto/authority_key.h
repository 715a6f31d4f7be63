#pragma once

#include <string_view>

#include "crypto/crypto.h"

namespace Quillomar {

// The public key of the authority that signs meta configurations, built into
// the program at configure time (CMake option QUILLOMAR_AUTHORITY_KEY).
std::string_view BuiltInAuthorityKeyText();

// Loads the built-in authority key into `key`.
void LoadBuiltInAuthorityKey(TPublicKey& key);

}  // namespace Quillomar
