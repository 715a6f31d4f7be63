#pragma once

#include <string>
#include <string_view>

#include "crypto/crypto.h"

namespace Quillomar {

// The public key of the authority that signs meta configurations, built into
// the program at configure time: a deployment's own key, or in a test build
// the test authority's (see cmake/AuthorityKey.cmake).
std::string_view BuiltInAuthorityKeyText();

// Loads the built-in authority key into `key`.
void LoadBuiltInAuthorityKey(TPublicKey& key);

// True in a test build: anyone with the source repository can sign meta
// configurations this program accepts.
bool BuiltInAuthorityIsTestKey();

// What a test build says, once per command, whenever it checks a meta file.
inline constexpr std::string_view kTestAuthorityWarning =
    "warning: test build: it trusts meta files signed with the TEST authority key, whose "
    "private key is public; never deploy it";

// The built-in key in one line, for the version text: the test authority, or
// the SHA-1 of the deployment key's blob in hexadecimal.
std::string BuiltInAuthorityKeyDescription();

}  // namespace Quillomar
