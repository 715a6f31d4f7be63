#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <limits>
#include <string>
#include <string_view>

#include "platform/exception.h"

// OpenSSL's handle types, without pulling its headers into every user.
typedef struct evp_pkey_st EVP_PKEY;
typedef struct evp_md_st EVP_MD;

namespace Quillomar {

class TFileHandle;

// Failures of signature files and signatures.
class ECryptoException : public Exception {
 public:
  using Exception::Exception;
};

// A file's hash differs from the one its signature file records.
class ECryptoInvalidHash : public ECryptoException {
 public:
  using ECryptoException::ECryptoException;
};

// A signature does not match its hash and key.
class ECryptoInvalidSignature : public ECryptoException {
 public:
  using ECryptoException::ECryptoException;
};

// The cryptographic library failed, or refused a key; the message carries the
// library's own reason. Stands where the system's last error was raised.
class ECryptoProviderError : public Exception {
 public:
  // `action` says what failed; the library's pending error texts are appended
  // and its error queue is cleared.
  explicit ECryptoProviderError(const std::string& action);
};

// The name of the OpenSSL provider every operation is fetched from.
inline constexpr const char* kCryptoProviderName = "default";
// SHA-1 reads files in blocks of this size.
inline constexpr size_t kHashBufferSize = 262144;
inline constexpr size_t kHashSize = 20;
// Bit length of the site keys the program generates.
inline constexpr unsigned kSiteKeyBits = 2048;
// Shorter RSA keys are refused wherever a key is loaded or made: they can be
// factored, and whoever does so signs for the site.
inline constexpr unsigned kMinimumKeyBits = 1024;

// Key blob fields shared with the other sites.
inline constexpr uint8_t kPublicKeyBlob = 6;
inline constexpr uint8_t kPrivateKeyBlob = 7;
inline constexpr uint32_t kSignatureKeyAlgorithm = 0x2400;  // RSA signature key
inline constexpr uint32_t kExchangeKeyAlgorithm = 0xA400;   // RSA key exchange key

// The one cryptographic provider of the program. It binds every operation to
// the named OpenSSL provider on first use; keys and hashes refer to it.
class TCryptoProvider {
 public:
  TCryptoProvider() = default;
  ~TCryptoProvider();
  TCryptoProvider(const TCryptoProvider&) = delete;
  TCryptoProvider& operator=(const TCryptoProvider&) = delete;

  // The SHA-1 implementation; fetched on first use, ECryptoProviderError
  // when the provider does not offer it.
  const EVP_MD* Sha1();
  // The property query that pins operations to the provider.
  static std::string PropertyQuery();

 private:
  EVP_MD* sha1_ = nullptr;
};

// A public key, or a key pair used for its public half.
class TPublicKey {
 public:
  explicit TPublicKey(TCryptoProvider& provider) : provider_(provider) {}
  virtual ~TPublicKey();
  TPublicKey(const TPublicKey&) = delete;
  TPublicKey& operator=(const TPublicKey&) = delete;

  // Imports key text: the Base64 text of a public-key or private-key blob.
  // Characters outside the Base64 alphabet are skipped. The key held before
  // is destroyed first, so after a failed load no key is held. Raises
  // ECryptoProviderError for text that holds no RSA key blob, or a key of
  // fewer than kMinimumKeyBits bits.
  virtual void LoadFromText(std::string_view keyText);
  // Reads the whole stream (a key file, the built-in key) as key text.
  // At most kSmallFileLimit characters are read; a longer stream is refused.
  void LoadFromStream(std::istream& stream);
  // Reads a key file as key text; EOSError names a file that cannot be read.
  void LoadFromFile(const std::string& path);
  // The key text of the public-key blob.
  std::string PublicKeyText() const;
  // The key text this object stands for: here the public-key blob.
  virtual std::string SaveToText() const;

  bool Empty() const { return key_ == nullptr; }
  bool HasPrivatePart() const { return hasPrivatePart_; }
  // The blob's algorithm field: 0x2400 for keys made here, either value for
  // keys read from other sites; written back unchanged.
  uint32_t Algorithm() const { return algorithm_; }
  unsigned Bits() const;

  // For hash signing and signature checks; raises ECryptoException when no
  // key is loaded.
  EVP_PKEY* Handle() const;
  TCryptoProvider& Provider() const { return provider_; }

 protected:
  void Import(std::string_view blob, bool requirePrivate);
  std::string Export(bool privateBlob) const;
  void Reset();

  TCryptoProvider& provider_;
  EVP_PKEY* key_ = nullptr;
  bool hasPrivatePart_ = false;
  uint32_t algorithm_ = kSignatureKeyAlgorithm;
};

// A key pair: import, export and generation of the private key.
class TPrivateKey : public TPublicKey {
 public:
  using TPublicKey::TPublicKey;

  // Imports the key text of a private-key blob; a public-key blob is refused.
  void LoadFromText(std::string_view keyText) override;
  // The key text of the private-key blob.
  std::string SaveToText() const override;
  // Makes a new RSA signature key pair; the key held before is destroyed
  // first, also when generation then fails. Fewer than kMinimumKeyBits bits
  // are refused.
  void Generate(unsigned bits = kSiteKeyBits);
};

// SHA-1 over a stream, a range of it, or bytes in memory; sign and check the result.
class THash {
 public:
  explicit THash(TCryptoProvider& provider, size_t bufferSize = kHashBufferSize);

  // Hashes the bytes from `start` up to `end` (both clamped to the stream's
  // size), in reads of at most the buffer size, until the range is consumed
  // or a read returns nothing. Each call starts a new hash.
  void HashStream(std::istream& stream, uint64_t start = 0,
                  uint64_t end = std::numeric_limits<uint64_t>::max());
  // Hashes a whole regular file (TFileHandle::OpenForReading: a FIFO or a
  // device fails at once); EOSError names a file that cannot be opened or read.
  void HashFile(const std::string& path);
  // Hashes an open file from its start to the size it has when hashing starts,
  // through positioned reads.
  void HashHandle(const TFileHandle& file);
  void HashBytes(std::string_view bytes);

  const std::array<unsigned char, kHashSize>& Value() const { return value_; }
  // The hash value in the Base64 text form: 28 characters and a line feed.
  std::string ValueAsText() const;

  // PKCS #1 v1.5 signature of the hash, in CryptoAPI's byte order (least
  // significant byte first), made with the key's private half.
  std::string Sign(const TPublicKey& key) const;
  // Checks a signature in that byte order; ECryptoInvalidSignature when it
  // does not match, ECryptoProviderError for any other failure.
  void Verify(std::string_view signature, const TPublicKey& key) const;

 private:
  TCryptoProvider& provider_;
  size_t bufferSize_;
  std::array<unsigned char, kHashSize> value_{};
  bool hashed_ = false;
};

}  // namespace Quillomar
