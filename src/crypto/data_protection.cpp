/*
 * Seals data with AES-256-GCM under a machine secret that is kept per user as hexadecimal text in
 * a file of its own. A sealed blob is the magic, a random nonce, the ciphertext and the tag. The
 * magic followed by the caller's entropy is authenticated as well, so a blob sealed for one
 * purpose does not open for another. ProtectData makes the secret on first use, while
 * UnprotectData never makes it and returns nothing instead of raising when the format, the secret
 * or the tag fails. Passwords are stored as the hex of a sealed blob, and text not in that form
 * passes through as a plain password.
 */
#include "crypto/data_protection.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "crypto/crypto.h"
#include "persist/secret_codec.h"
#include "platform/exclusive_file.h"
#include "platform/file_handle.h"
#include "platform/files.h"
#include "platform/hex.h"
#include "platform/paths.h"
#include "platform/state_folder.h"

namespace Quillomar {
namespace {

// 32 bytes is the AES-256 key size. A 12-byte nonce and a 16-byte tag are the usual GCM sizes.
constexpr size_t kSecretSize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Names the format of sealed data; part of the authenticated data too.
constexpr std::string_view kSealedMagic = "QMP1";
// 4 + 12 + 16 = 32 bytes, so sealing n bytes gives n + 32 bytes, because GCM ciphertext is exactly
// as long as the data.
constexpr size_t kSealedOverhead = kSealedMagic.size() + kNonceSize + kTagSize;

using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Trailing line feeds, CRs and spaces are trimmed, so the newline written at creation, or a CRLF
// from an editor, still parses. The hex text and the decoded copy are both wiped before any throw,
// so a damaged file leaves no secret material behind.
TSecureBuffer ParseSecret(std::string& text, const std::string& path) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  std::string bytes;
  bool parsed = HexToBytes(text, bytes) && bytes.size() == kSecretSize;
  WipeMemory(text.data(), text.size());
  TSecureBuffer secret(bytes);
  WipeMemory(bytes.data(), bytes.size());
  if (!parsed)
    throw Exception("The machine secret file \"" + path + "\" is damaged: it must hold " +
                    std::to_string(kSecretSize * 2) + " hexadecimal digits");
  return secret;
}

// The file holds 65 bytes; anything much larger is not a secret file.
constexpr uint64_t kSecretFileLimit = 4096;

// Keeps only the permission bits: a regular file with mode 0100644 gives "0644".
std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Like ssh with a private key, a secret that others can read or that another
// user could have planted is refused rather than used.
void RequirePrivateFile(const TFileHandle& file) {
  // fstat checks the descriptor that is actually read, not the path, which could name another file
  // by the time it is opened again.
  struct stat info {};
  if (::fstat(file.Descriptor(), &info) != 0)
    throw EOSError(errno, "Cannot read the machine secret file", file.Path());
  if (info.st_uid != ::geteuid())
    throw Exception("The machine secret file \"" + file.Path() +
                    "\" belongs to another user (uid " + std::to_string(info.st_uid) +
                    "); only a secret file of the user running the program is used");
  // Any group or other bit refuses the file: 0640 is refused, 0600 passes.
  if ((info.st_mode & 077) != 0)
    throw Exception("The machine secret file \"" + file.Path() +
                    "\" is open to other users (mode " + OctalMode(info.st_mode) +
                    "); make it readable by its owner only: chmod 600 \"" + file.Path() + "\"");
}

TSecureBuffer ReadSecret(const std::string& path) {
  // Regular files only, opened without blocking: a FIFO fails at once.
  TFileHandle file = TFileHandle::OpenForReading(path);
  RequirePrivateFile(file);
  // One read of up to 4097 bytes from offset 0. A longer file arrives as more than 64 digits, and
  // ParseSecret then reports it as damaged.
  std::string text(kSecretFileLimit + 1, '\0');
  TIOResult got = file.ReadAt(text.data(), text.size(), 0);
  if (got.Error != 0) {
    WipeMemory(text.data(), text.size());
    throw EOSError(got.Error, "Cannot read the machine secret file", path);
  }
  text.resize(got.Bytes);
  return ParseSecret(text, path);
}

// The machine secret; made on first use when `create` is set, otherwise
// nothing when there is none yet. A secret file that exists but cannot be
// used (damaged, not a regular file, open to others) is reported, never
// replaced.
std::optional<TSecureBuffer> MachineSecret(bool create) {
  // Only ENOENT means there is no secret yet. Any other error, and ParseSecret's or
  // RequirePrivateFile's exceptions, reach the caller.
  std::string path = MachineSecretFile();
  try {
    return ReadSecret(path);
  } catch (const EOSError& error) {
    if (error.ErrorCode() != ENOENT) throw;
  }
  if (!create) return std::nullopt;
  TSecureBuffer secret(kSecretSize);
  if (RAND_priv_bytes(secret.Data(), static_cast<int>(secret.Size())) != 1)
    throw ECryptoProviderError("Cannot make the machine secret");
  std::string text = BytesToHex(secret.View()) + "\n";
  std::string folder = ExtractFileDir(path);
  if (!folder.empty()) ForceDirectories(folder);
  // Written with mode 0600, so RequirePrivateFile accepts the file when it is read again later.
  bool created = CreateFileExclusively(path, text, 0600);
  WipeMemory(text.data(), text.size());
  // Another process made it first: everyone uses that one.
  if (!created) return ReadSecret(path);
  return secret;
}

std::string AuthenticatedData(std::string_view entropy) {
  return std::string(kSealedMagic) + std::string(entropy);
}

}  // namespace

// The environment variable, when it is set, overrides the per-user state folder.
std::string MachineSecretFile() {
  if (auto file = EnvironmentValue(kMachineSecretVariable)) {
    // A relative path would name another file in every folder the program
    // is started from, and each would get a secret of its own.
    if (file->front() != '/')
      throw Exception(std::string(kMachineSecretVariable) +
                      " must name the machine secret file by an absolute path, not \"" + *file +
                      "\"");
    return *file;
  }
  return JoinPath(UserStateFolder(), kMachineSecretFileName);
}

// MachineSecret(true) either returns a secret or throws, so the dereference always has a value.
// For a 5-byte password the blob is 37 bytes: magic 0–3, nonce 4–15, ciphertext 16–20, tag 21–36.
// A fresh nonce on every call makes two seals of the same data differ.
std::string ProtectData(std::string_view data, std::string_view entropy) {
  TSecureBuffer secret = *MachineSecret(true);
  std::string sealed(kSealedOverhead + data.size(), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(sealed.data());
  std::memcpy(bytes, kSealedMagic.data(), kSealedMagic.size());
  unsigned char* nonce = bytes + kSealedMagic.size();
  unsigned char* cipherText = nonce + kNonceSize;
  unsigned char* tag = cipherText + data.size();
  std::string aad = AuthenticatedData(entropy);

  TCipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  int finalLength = 0;
  // The && chain stops at the first failed step. The first update, with no output buffer, feeds
  // only the authenticated data.
  bool done =
      context && RAND_bytes(nonce, kNonceSize) == 1 &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, secret.Data(), nonce) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), cipherText, &length,
                        reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), cipherText + length, &finalLength) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  if (!done) throw ECryptoProviderError("Cannot protect the data");
  return sealed;
}

// A blob too short for the overhead or without the magic, a machine with no secret, and a tag that
// does not check all give the same empty result.
std::optional<TSecureBuffer> UnprotectData(std::string_view blob, std::string_view entropy) {
  if (blob.size() < kSealedOverhead || blob.substr(0, kSealedMagic.size()) != kSealedMagic)
    return std::nullopt;
  std::optional<TSecureBuffer> secret = MachineSecret(false);
  if (!secret) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  const unsigned char* nonce = bytes + kSealedMagic.size();
  const unsigned char* cipherText = nonce + kNonceSize;
  size_t cipherSize = blob.size() - kSealedOverhead;
  const unsigned char* tag = cipherText + cipherSize;
  std::string aad = AuthenticatedData(entropy);

  // Truncate then trims the extra byte, so empty data yields an empty buffer.
  TSecureBuffer plain(cipherSize + 1);  // never empty, so Data() is valid
  TCipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  int finalLength = 0;
  // The tag must be set before DecryptFinal_ex, because that is where GCM compares it. On a
  // mismatch the decrypted bytes are not returned.
  bool done =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, secret->Data(), nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(aad.data()),
                        static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), plain.Data(), &length, cipherText,
                        static_cast<int>(cipherSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          const_cast<unsigned char*>(tag)) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plain.Data() + length, &finalLength) == 1;
  if (!done) return std::nullopt;
  plain.Truncate(cipherSize);
  return plain;
}

// Hex doubles the size: a 5-byte password becomes 74 digits.
std::string ProtectPassword(std::string_view password) {
  return BytesToHex(ProtectData(password, kPasswordEntropy));
}

// Needs at least 64 digits, an even count, only hex digits, and the first 8 digits decoding to the
// magic. A plain password that meets all of these is taken as protected.
bool IsProtectedPassword(std::string_view text) {
  if (text.size() < kSealedOverhead * 2) return false;
  std::string magic;
  return HexToBytes(text.substr(0, kSealedMagic.size() * 2), magic) && magic == kSealedMagic &&
         text.size() % 2 == 0 &&
         text.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

std::optional<std::string> TryUnprotectPassword(std::string_view text) {
  if (!IsProtectedPassword(text)) return std::nullopt;
  std::string blob;
  if (!HexToBytes(text, blob)) return std::nullopt;
  std::optional<TSecureBuffer> plain = UnprotectData(blob, kPasswordEntropy);
  if (!plain) return std::nullopt;
  return std::string(plain->View());
}

// There are three outcomes: the decrypted password; ESecretUnavailable for text that looks
// protected but cannot be opened here; or the text itself, taken as a plain password.
std::string UnprotectPassword(std::string_view text, std::string_view what) {
  std::optional<std::string> password = TryUnprotectPassword(text);
  if (password) return *password;
  if (IsProtectedPassword(text))
    throw ESecretUnavailable(std::string(what) +
                             " was protected on another machine or by another user; enter it "
                             "again");
  return std::string(text);
}

}  // namespace Quillomar
