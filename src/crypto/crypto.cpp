/*
 * Wraps OpenSSL for RSA keys in the key-blob format its b2i and i2b functions read and write, for
 * SHA-1 hashing, and for PKCS#1 v1.5 signatures over a SHA-1 value. TCryptoProvider fetches SHA-1
 * once from the named provider, and key contexts are bound to that provider by its property query.
 * A THash must be filled by a Hash method before Sign or Verify, and Sign needs a key with its
 * private part. Signatures are exchanged with their bytes reversed from OpenSSL's order, and
 * OpenSSL failures become ECryptoProviderError carrying the queued reasons.
 */
#include "crypto/crypto.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "crypto/base64.h"
#include "crypto/secure_memory.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

using TBio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using TKeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using TDigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Pops every queued OpenSSL error, oldest first, and joins their reason texts with "; "; an error
// without reason text is shown by its reason code. The queue is empty afterwards.
std::string PendingErrors() {
  std::string text;
  while (unsigned long error = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(error);
    if (!text.empty()) text += "; ";
    text += reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(error));
  }
  return text;
}

constexpr size_t kBlobHeaderSize = 16;  // blob header (8), then the RSA magic and bit length

// Reads four bytes at offset as an unsigned little-endian value: bytes 01 02 00 00 give 0x201.
// Import calls it only after checking the blob holds at least kBlobHeaderSize bytes.
uint32_t ReadLittleEndian32(std::string_view bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return value;
}

void WriteLittleEndian32(unsigned char* bytes, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Sign hands out signatures in the reverse of OpenSSL's big-endian byte order, and Verify turns
// them back, both through this.
std::string ReversedBytes(std::string_view bytes) {
  return std::string(bytes.rbegin(), bytes.rend());
}

// The context is created through the configured provider rather than the default lookup, and a
// failure to create it throws.
TKeyContext KeyContext(EVP_PKEY* key) {
  TKeyContext context(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key, TCryptoProvider::PropertyQuery().c_str()),
      EVP_PKEY_CTX_free);
  if (!context) throw ECryptoProviderError("Cannot use the key");
  return context;
}

// Key text decoded straight into secure memory; the plain copy is wiped.
TSecureBuffer DecodeKeyText(std::string_view keyText) {
  std::string decoded = DecodeBase64(keyText);
  // The wipe below relies on the secure buffer holding its own copy of the bytes, as the buffer is
  // used after the string is cleared.
  TSecureBuffer blob(decoded);
  WipeMemory(decoded.data(), decoded.size());
  return blob;
}

std::string TooShortKeyMessage(int bits) {
  return "The key is a " + std::to_string(bits) + "-bit RSA key; keys of fewer than " +
         std::to_string(kMinimumKeyBits) + " bits are refused";
}

}  // namespace

ECryptoProviderError::ECryptoProviderError(const std::string& action)
    : Exception([&] {
        std::string reasons = PendingErrors();
        return reasons.empty() ? action : action + " (OpenSSL: " + reasons + ")";
      }()) {}

// ---------------------------------------------------------------------------

TCryptoProvider::~TCryptoProvider() {
  // The digest fetched by Sha1 is owned by the provider and freed here; EVP_MD_free accepts null,
  // so a provider that never fetched one needs nothing else.
  EVP_MD_free(sha1_);
}

std::string TCryptoProvider::PropertyQuery() {
  return std::string("provider=") + kCryptoProviderName;
}

const EVP_MD* TCryptoProvider::Sha1() {
  // Fetched on first use and cached for the provider's lifetime, so every hash and signature
  // through one provider shares the same digest object.
  if (sha1_ == nullptr) {
    sha1_ = EVP_MD_fetch(nullptr, "SHA1", PropertyQuery().c_str());
    if (sha1_ == nullptr)
      throw ECryptoProviderError(std::string("The OpenSSL provider \"") + kCryptoProviderName +
                                 "\" offers no SHA-1");
  }
  return sha1_;
}

// ---------------------------------------------------------------------------

TPublicKey::~TPublicKey() {
  Reset();
}

void TPublicKey::Reset() {
  EVP_PKEY_free(key_);
  key_ = nullptr;
  hasPrivatePart_ = false;
  // After Reset the key is empty, has no private part and counts as a signature key, so Handle
  // throws until a load or Generate succeeds.
  algorithm_ = kSignatureKeyAlgorithm;
}

EVP_PKEY* TPublicKey::Handle() const {
  if (key_ == nullptr) throw ECryptoException("No key is loaded");
  return key_;
}

unsigned TPublicKey::Bits() const {
  return static_cast<unsigned>(EVP_PKEY_get_bits(Handle()));
}

void TPublicKey::Import(std::string_view blob, bool requirePrivate) {
  // The key held goes first: a load that fails leaves no key behind, so a
  // stale key can never check what the new one should have.
  Reset();
  if (blob.size() < kBlobHeaderSize)
    throw ECryptoProviderError("The key text holds no key blob (" + std::to_string(blob.size()) +
                               " bytes decoded)");
  auto type = static_cast<uint8_t>(blob[0]);
  if (type != kPublicKeyBlob && type != kPrivateKeyBlob)
    throw ECryptoProviderError("The key text holds no key blob (blob type " + std::to_string(type) +
                               ")");
  if (requirePrivate && type != kPrivateKeyBlob)
    throw ECryptoProviderError("The key text holds a public key where a private key is needed");
  uint32_t algorithm = ReadLittleEndian32(blob, 4);
  if (algorithm != kSignatureKeyAlgorithm && algorithm != kExchangeKeyAlgorithm) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", algorithm);
    throw ECryptoProviderError(std::string("The key text holds a key of algorithm ") + hex +
                               ", not an RSA signature or exchange key");
  }
  // BIO_new_mem_buf reads the blob where it lies without copying, so the blob must outlive the
  // BIO, which it does within this call.
  TBio bio(BIO_new_mem_buf(blob.data(), static_cast<int>(blob.size())), BIO_free);
  if (!bio) throw ECryptoProviderError("Cannot read the key blob");
  EVP_PKEY* key =
      type == kPrivateKeyBlob ? b2i_PrivateKey_bio(bio.get()) : b2i_PublicKey_bio(bio.get());
  if (key == nullptr) throw ECryptoProviderError("The key blob is refused");
  // Until key_ is set the new key belongs to this function, so each refusal below frees it before
  // throwing.
  if (!EVP_PKEY_is_a(key, "RSA")) {
    EVP_PKEY_free(key);
    throw ECryptoProviderError("The key blob holds no RSA key");
  }
  int bits = EVP_PKEY_get_bits(key);
  if (bits < static_cast<int>(kMinimumKeyBits)) {
    EVP_PKEY_free(key);
    throw ECryptoProviderError(TooShortKeyMessage(bits));
  }
  key_ = key;
  // The private part is recorded from the blob type, and the algorithm identifier is kept so
  // Export can write it back.
  hasPrivatePart_ = type == kPrivateKeyBlob;
  algorithm_ = algorithm;
}

std::string TPublicKey::Export(bool privateBlob) const {
  EVP_PKEY* key = Handle();
  if (privateBlob && !hasPrivatePart_)
    throw ECryptoException("The key has no private part to export");
  // The secure memory BIO wipes the private blob when it is freed.
  TBio bio(BIO_new(privateBlob ? BIO_s_secmem() : BIO_s_mem()), BIO_free);
  if (!bio) throw ECryptoProviderError("Cannot export the key");
  int written =
      privateBlob ? i2b_PrivateKey_bio(bio.get(), key) : i2b_PublicKey_bio(bio.get(), key);
  if (written <= 0) throw ECryptoProviderError("Cannot export the key");
  char* data = nullptr;
  // The data pointer stays valid only until the BIO is freed at the end of this call, so the bytes
  // are copied into a secure buffer that can also be edited.
  long length = BIO_get_mem_data(bio.get(), &data);
  if (length < static_cast<long>(kBlobHeaderSize))
    throw ECryptoProviderError("Cannot export the key");
  TSecureBuffer blob(std::string_view(data, static_cast<size_t>(length)));
  // OpenSSL always writes the key exchange algorithm; keep the key's own.
  WriteLittleEndian32(blob.Data() + 4, algorithm_);
  return EncodeBase64(blob.View());
}

void TPublicKey::LoadFromText(std::string_view keyText) {
  TSecureBuffer blob = DecodeKeyText(keyText);
  Import(blob.View(), false);
}

void TPublicKey::LoadFromStream(std::istream& stream) {
  std::string text;
  char buffer[4096];
  // The condition also admits the last, partial read: read fails at end of stream, but gcount
  // still reports the bytes it took.
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(stream.gcount()));
    // The limit is checked after each chunk, so at most one chunk beyond it is read before the
    // text and buffer are wiped and the load is refused.
    if (text.size() > kSmallFileLimit) {
      WipeMemory(text.data(), text.size());
      WipeMemory(buffer, sizeof buffer);
      throw ECryptoProviderError("The key text is longer than the limit of " +
                                 std::to_string(kSmallFileLimit) + " bytes");
    }
  }
  WipeMemory(buffer, sizeof buffer);
  LoadFromText(text);
  WipeMemory(text.data(), text.size());
}

void TPublicKey::LoadFromFile(const std::string& path) {
  std::string text = ReadWholeFile(path);
  try {
    LoadFromText(text);
  } catch (const ECryptoProviderError& error) {
    WipeMemory(text.data(), text.size());
    throw ECryptoProviderError("Cannot load the key file \"" + path + "\": " + error.what());
  }
  WipeMemory(text.data(), text.size());
}

std::string TPublicKey::PublicKeyText() const {
  return Export(false);
}

std::string TPublicKey::SaveToText() const {
  // A TPublicKey saves only the public part, whatever it holds; TPrivateKey's own SaveToText
  // writes the private blob instead.
  return PublicKeyText();
}

void TPrivateKey::LoadFromText(std::string_view keyText) {
  TSecureBuffer blob = DecodeKeyText(keyText);
  // Passing true makes Import refuse a public blob, so after a successful load this object holds a
  // private part.
  Import(blob.View(), true);
}

std::string TPrivateKey::SaveToText() const {
  return Export(true);
}

void TPrivateKey::Generate(unsigned bits) {
  // The old key is dropped first, so a failed generation leaves no key.
  Reset();
  if (bits < kMinimumKeyBits)
    throw ECryptoProviderError(TooShortKeyMessage(static_cast<int>(bits)));
  TKeyContext context(
      EVP_PKEY_CTX_new_from_name(nullptr, "RSA", TCryptoProvider::PropertyQuery().c_str()),
      EVP_PKEY_CTX_free);
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bits)) <= 0 ||
      EVP_PKEY_keygen(context.get(), &key) <= 0)
    throw ECryptoProviderError("Cannot generate a " + std::to_string(bits) + "-bit RSA key pair");
  key_ = key;
  hasPrivatePart_ = true;
  // A generated key is always marked as a signature key, which Export then writes into the blob.
  algorithm_ = kSignatureKeyAlgorithm;
}

// ---------------------------------------------------------------------------

THash::THash(TCryptoProvider& provider, size_t bufferSize)
    : provider_(provider), bufferSize_(bufferSize == 0 ? kHashBufferSize : bufferSize) {}

void THash::HashStream(std::istream& stream, uint64_t start, uint64_t end) {
  // Clearing first lets a stream that earlier hit end of file seek again; the size comes from
  // seeking to the end.
  stream.clear();
  stream.seekg(0, std::ios::end);
  std::streamoff size = stream.tellg();
  if (size < 0) throw Exception("Cannot hash a stream whose size is unknown");
  // The range is clamped to the stream: for a 100-byte stream, start 150 and end 200 become 100
  // and 100, so nothing is read and the value is the hash of no bytes.
  end = std::min<uint64_t>(end, static_cast<uint64_t>(size));
  start = std::min<uint64_t>(start, end);
  stream.seekg(static_cast<std::streamoff>(start));

  TDigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), provider_.Sha1(), nullptr) != 1)
    throw ECryptoProviderError("Cannot start a SHA-1 hash");
  std::vector<char> buffer(bufferSize_);
  uint64_t left = end - start;
  while (left > 0) {
    stream.read(buffer.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, bufferSize_)));
    std::streamsize got = stream.gcount();
    if (got <= 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(got)) != 1)
      throw ECryptoProviderError("Cannot hash");
    left -= static_cast<uint64_t>(got);
  }
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), value_.data(), &length) != 1 || length != kHashSize)
    throw ECryptoProviderError("Cannot finish a SHA-1 hash");
  hashed_ = true;
}

void THash::HashFile(const std::string& path) {
  TFileHandle file = TFileHandle::OpenForReading(path);
  file.AdviseSequential();
  HashHandle(file);
}

void THash::HashHandle(const TFileHandle& file) {
  TDigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), provider_.Sha1(), nullptr) != 1)
    throw ECryptoProviderError("Cannot start a SHA-1 hash");
  std::vector<char> buffer(bufferSize_);
  // Up to the size the file has now, as a stream's range is clamped to its size.
  uint64_t size = file.Size();
  for (uint64_t offset = 0; offset < size;) {
    size_t wanted = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - offset));
    TIOResult got = file.ReadAt(buffer.data(), wanted, offset);
    if (got.Error != 0) throw EOSError(got.Error, "Cannot read file", file.Path());
    // A zero-byte read means the file ended before the size taken above; what was read so far is
    // hashed.
    if (got.Bytes == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer.data(), got.Bytes) != 1)
      throw ECryptoProviderError("Cannot hash");
    offset += got.Bytes;
  }
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), value_.data(), &length) != 1 || length != kHashSize)
    throw ECryptoProviderError("Cannot finish a SHA-1 hash");
  hashed_ = true;
}

void THash::HashBytes(std::string_view bytes) {
  TDigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned length = 0;
  // Empty input is allowed and gives the hash of no bytes.
  if (!context || EVP_DigestInit_ex(context.get(), provider_.Sha1(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), value_.data(), &length) != 1 || length != kHashSize)
    throw ECryptoProviderError("Cannot hash");
  hashed_ = true;
}

std::string THash::ValueAsText() const {
  return EncodeBase64(
      std::string_view(reinterpret_cast<const char*>(value_.data()), value_.size()));
}

std::string THash::Sign(const TPublicKey& key) const {
  if (!hashed_) throw ECryptoException("Nothing has been hashed to sign");
  if (!key.HasPrivatePart()) throw ECryptoException("The key has no private part; it cannot sign");
  TKeyContext context = KeyContext(key.Handle());
  // The first EVP_PKEY_sign call, with no output buffer, only reports the largest signature size;
  // the second writes the signature and sets its real length.
  size_t length = 0;
  if (EVP_PKEY_sign_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), provider_.Sha1()) <= 0 ||
      EVP_PKEY_sign(context.get(), nullptr, &length, value_.data(), value_.size()) <= 0)
    throw ECryptoProviderError("Cannot sign the hash");
  std::string signature(length, '\0');
  if (EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                    value_.data(), value_.size()) <= 0)
    throw ECryptoProviderError("Cannot sign the hash");
  signature.resize(length);
  return ReversedBytes(signature);
}

void THash::Verify(std::string_view signature, const TPublicKey& key) const {
  if (!hashed_) throw ECryptoException("Nothing has been hashed to check");
  TKeyContext context = KeyContext(key.Handle());
  std::string bigEndian = ReversedBytes(signature);
  if (EVP_PKEY_verify_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_signature_md(context.get(), provider_.Sha1()) <= 0)
    throw ECryptoProviderError("Cannot check the signature");
  int result =
      EVP_PKEY_verify(context.get(), reinterpret_cast<const unsigned char*>(bigEndian.data()),
                      bigEndian.size(), value_.data(), value_.size());
  // EVP_PKEY_verify returns 1 for a match, 0 for a mismatch and a negative value for other
  // failures.
  if (result == 1) return;
  if (result == 0) {
    // A mismatch can leave entries in the error queue; clearing them keeps them out of the message
    // of a later ECryptoProviderError.
    ERR_clear_error();
    throw ECryptoInvalidSignature("The signature is not valid");
  }
  throw ECryptoProviderError("Cannot check the signature");
}

}  // namespace Quillomar
