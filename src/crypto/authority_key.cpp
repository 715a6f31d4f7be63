/*
 * Exposes the key text compiled into the program, loads it into a key object, and describes it in
 * one line.
 */
#include "crypto/authority_key.h"

#include "crypto/authority_key_text.h"
#include "crypto/base64.h"
#include "platform/hex.h"

namespace Quillomar {

std::string_view BuiltInAuthorityKeyText() {
  return kBuiltInAuthorityKeyText;
}

void LoadBuiltInAuthorityKey(TPublicKey& key) {
  key.LoadFromText(BuiltInAuthorityKeyText());
}

bool BuiltInAuthorityIsTestKey() {
  return kBuiltInAuthorityIsTestKey;
}

std::string BuiltInAuthorityKeyDescription() {
  if (BuiltInAuthorityIsTestKey()) return "TEST authority (test build, not for deployment)";
  TCryptoProvider provider;
  THash hash(provider);
  // The hash covers the decoded blob, not the Base64 text, so line breaks in the text do not
  // change the fingerprint.
  hash.HashBytes(DecodeBase64(BuiltInAuthorityKeyText()));
  return "deployment key, SHA-1 " +
         BytesToHex(std::string_view(reinterpret_cast<const char*>(hash.Value().data()),
                                     hash.Value().size()));
}

}  // namespace Quillomar
