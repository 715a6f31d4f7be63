#include "crypto/secure_memory.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "crypto/crypto.h"

namespace Quillomar {
namespace {

// Room for the keys of a few key pairs and OpenSSL's own secure temporaries;
// the size must be a power of two.
constexpr size_t kSecureHeapSize = 256 * 1024;
constexpr size_t kSecureHeapMinimum = 32;

void StartSecureHeap() {
  static std::once_flag once;
  // A refused lock (resource limits) still leaves a usable, guarded heap;
  // failing altogether leaves OpenSSL on the ordinary heap, which still wipes.
  std::call_once(once, [] { CRYPTO_secure_malloc_init(kSecureHeapSize, kSecureHeapMinimum); });
}

struct TProcessKey {
  unsigned char Key[32];
  unsigned char IV[16];
};

// Made once per process and never freed: it must outlive every protected
// block, and the process's memory goes with the process.
const TProcessKey& ProcessKey() {
  static TProcessKey* key = [] {
    StartSecureHeap();
    auto* made = static_cast<TProcessKey*>(OPENSSL_secure_zalloc(sizeof(TProcessKey)));
    if (made == nullptr) throw ECryptoProviderError("Cannot allocate the memory protection key");
    if (RAND_priv_bytes(made->Key, sizeof made->Key) != 1 ||
        RAND_bytes(made->IV, sizeof made->IV) != 1)
      throw ECryptoProviderError("Cannot make the memory protection key");
    return made;
  }();
  return *key;
}

void Transform(void* data, size_t size, bool encrypt) {
  if (size % kMemoryProtectionBlockSize != 0)
    throw Exception("Memory protection works on multiples of " +
                    std::to_string(kMemoryProtectionBlockSize) + " bytes, not " +
                    std::to_string(size));
  if (size == 0) return;
  const TProcessKey& key = ProcessKey();
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  auto* bytes = static_cast<unsigned char*>(data);
  int length = 0;
  // CBC without padding keeps the block in place and of the same size.
  bool done = context &&
              EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.Key, key.IV,
                                encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
              EVP_CipherUpdate(context.get(), bytes, &length, bytes, static_cast<int>(size)) == 1 &&
              static_cast<size_t>(length) == size;
  if (!done)
    throw ECryptoProviderError(encrypt ? "Cannot protect memory" : "Cannot unprotect memory");
}

}  // namespace

void WipeMemory(void* data, size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

TSecureBuffer::TSecureBuffer(size_t size) {
  if (size == 0) return;
  StartSecureHeap();
  data_ = static_cast<unsigned char*>(OPENSSL_secure_zalloc(size));
  if (data_ == nullptr)
    throw ECryptoProviderError("Cannot allocate " + std::to_string(size) +
                               " bytes of secure memory");
  size_ = capacity_ = size;
}

TSecureBuffer::TSecureBuffer(std::string_view bytes) : TSecureBuffer(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
}

TSecureBuffer::~TSecureBuffer() {
  Release();
}

TSecureBuffer::TSecureBuffer(TSecureBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

TSecureBuffer& TSecureBuffer::operator=(TSecureBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void TSecureBuffer::Truncate(size_t size) {
  if (size >= size_) return;
  WipeMemory(data_ + size, size_ - size);
  size_ = size;
}

void TSecureBuffer::Release() {
  if (data_ != nullptr) OPENSSL_secure_clear_free(data_, capacity_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void ProtectMemory(void* data, size_t size) {
  Transform(data, size, true);
}

void UnprotectMemory(void* data, size_t size) {
  Transform(data, size, false);
}

}  // namespace Quillomar
