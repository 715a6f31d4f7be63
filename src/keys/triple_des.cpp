/*
 * Wraps the OpenSSL EVP interface for two-key Triple-DES in CBC mode without padding, and derives
 * key check values from it.
 */
#include "keys/triple_des.h"

#include <cstdint>
#include <memory>

#include <openssl/evp.h>

#include "crypto/secure_memory.h"

namespace Quillomar {

// DES-EDE-CBC is served by OpenSSL 3's default provider; only single DES
// moved to the legacy provider, which is therefore never loaded.
bool TripleDesCbc(const uint8_t* key, const void* in, void* out, size_t size, bool encrypt) {
  // EVP_CipherUpdate takes the length as an int, hence the upper limit.
  if (size % kDesBlockSize != 0 || size > static_cast<size_t>(INT32_MAX)) return false;
  // Nothing to encrypt: succeed without creating a context.
  if (size == 0) return true;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  static constexpr uint8_t kZeroIV[kDesBlockSize] = {};
  int length = 0;
  // Padding is off, so the output must be exactly as long as the input; any other length counts as
  // failure.
  return context &&
         EVP_CipherInit_ex(context.get(), EVP_des_ede_cbc(), nullptr, key, kZeroIV,
                           encrypt ? 1 : 0) == 1 &&
         EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
         EVP_CipherUpdate(context.get(), static_cast<unsigned char*>(out), &length,
                          static_cast<const unsigned char*>(in), static_cast<int>(size)) == 1 &&
         static_cast<size_t>(length) == size;
}

bool KeyCheckValue(const uint8_t* key, uint8_t* kcv) {
  // Encrypted in place; the first 3 of the 8 resulting bytes become the KCV, and the block is
  // wiped whether or not the cipher succeeded.
  uint8_t block[kDesBlockSize] = {};
  bool done = TripleDesCbc(key, block, block, sizeof block, true);
  if (done)
    for (size_t i = 0; i < kKeyCheckValueSize; ++i) kcv[i] = block[i];
  WipeMemory(block, sizeof block);
  return done;
}

}  // namespace Quillomar
