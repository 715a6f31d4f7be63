/*
 * Protects configuration secrets with the machine password protection and remembers, for each
 * value read in this process, the protected text it came from. Unprotect records the stored text
 * under a SHA-256 digest of the clear value. Protect looks that digest up first, so an unchanged
 * value is written back with its old text instead of being sealed afresh.
 */
#include "crypto/machine_secret_codec.h"

#include <memory>

#include <openssl/evp.h>

#include "crypto/crypto.h"
#include "crypto/data_protection.h"

namespace Quillomar {

namespace {

// Keyed by a digest, so the map holds no further copy of any secret.
std::string Digest(std::string_view clear) {
  // EVP_MAX_MD_SIZE holds any digest; for SHA-256 length comes back as 32.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_Digest(clear.data(), clear.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    throw ECryptoProviderError("Cannot hash a protected value");
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string TMachineSecretCodec::Protect(std::string_view clear) {
  std::string key = Digest(clear);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (auto found = readTexts_.find(key); found != readTexts_.end()) return found->second;
  }
  // Protected under another machine secret: written back exactly as read.
  if (IsProtectedPassword(clear)) return std::string(clear);
  return ProtectPassword(clear);
}

bool TMachineSecretCodec::IsProtected(std::string_view text) {
  return IsProtectedPassword(text);
}

std::optional<std::string> TMachineSecretCodec::Unprotect(std::string_view stored) {
  std::optional<std::string> clear = TryUnprotectPassword(stored);
  if (clear) {
    std::lock_guard<std::mutex> guard(lock_);
    readTexts_[Digest(*clear)] = std::string(stored);
  }
  return clear;
}

void InstallMachineSecretCodec() {
  SetSecretCodec(std::make_shared<TMachineSecretCodec>());
}

}  // namespace Quillomar
