/*
 * Keeps the process's KEK in one store guarded by a mutex. LoadKek clears the store, computes the
 * hardware value, reads the KEK file and checks its size and signature through SealedKek. It then
 * unseals the rest with the hardware value as entropy and copies the 16 bytes into the store. The
 * bytes are protected in place before the loaded flag is set. DecryptKek copies the protected
 * block and unprotects only the copy, so the stored block stays protected. CreateKekFile writes
 * the signature followed by a newly sealed random KEK, and never over an existing file.
 */
#include "keys/kek.h"

#include <cstring>
#include <mutex>

#include <openssl/rand.h>

#include "crypto/crypto.h"
#include "crypto/data_protection.h"
#include "keys/code_generation.h"
#include "keys/hardware_value.h"
#include "keys/issuer_key_values.h"
#include "keys/key_material.h"
#include "platform/exception.h"
#include "platform/exclusive_file.h"
#include "platform/file_handle.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

// SealedKek skips exactly this many leading bytes.
constexpr size_t kSignatureSize = IssuerKeyValues::kKekSignature.size();
static_assert(kSignatureSize == 4);

struct TKekStore {
  std::mutex Lock;
  bool Loaded = false;
  // While Loaded is true, this holds the KEK as ProtectMemory left it, never as plain bytes.
  CPM_BLOCK_KEK Block;

  // Wiping the block means an unloaded or failed store keeps no KEK bytes.
  void Clear() {
    Loaded = false;
    WipeMemory(Block.Bytes, sizeof Block.Bytes);
  }
};

TKekStore& Store() {
  // A function-local static is built on first use, and that construction is thread-safe.
  static TKekStore store;
  return store;
}

// All 18 bytes of the hardware value are used as entropy, so a different value cannot unseal the
// file.
std::string_view Entropy(const RES_HWID_VALUE& hardware) {
  return {reinterpret_cast<const char*>(hardware.Bytes), sizeof hardware.Bytes};
}

// The sealed KEK of the file, read whole; its result code when it cannot be.
TKeyResult ReadKekFile(const std::string& path, TSecureBuffer& content) {
  TFileHandle file;
  uint64_t size = 0;
  try {
    file = TFileHandle::OpenForReading(path);
    size = file.Size();
  } catch (const std::exception&) {
    // A failure to open the file or to get its size both give KEK_FILE_NOT_OPENED.
    return TKeyResult::KEK_FILE_NOT_OPENED;
  }
  // The size limits are checked before allocating, so at most 8,212 bytes are ever allocated.
  if (size < kMinKekFileSize || size > kMaxKekFileSize) return TKeyResult::KEK_FILE_INVALID;
  try {
    content = TSecureBuffer(size);
  } catch (const std::exception&) {
    return TKeyResult::KEK_FILE_NOT_READ;
  }
  TIOResult got = file.ReadAt(content.Data(), content.Size(), 0);
  // A short read counts as a failed read.
  if (got.Error != 0 || got.Bytes < content.Size()) return TKeyResult::KEK_FILE_NOT_READ;
  return TKeyResult::SUCCESS;
}

}  // namespace

std::string KekFilePath(const std::string& folder) {
  return JoinPath(folder, IssuerKeyValues::kKekFileName);
}

std::optional<std::string_view> SealedKek(std::string_view content) {
  // The limits are checked here again because any content can be passed in, not only what
  // ReadKekFile returns.
  if (content.size() < kMinKekFileSize || content.size() > kMaxKekFileSize) return std::nullopt;
  if (std::memcmp(content.data(), IssuerKeyValues::kKekSignature.data(), kSignatureSize) != 0)
    return std::nullopt;
  // The returned view points into `content` and is valid only while `content` lives. In LoadKek,
  // `content` lasts until the function returns.
  return content.substr(kSignatureSize);
}

TKeyResult LoadKek(const std::string& folder) {
  TKekStore& store = Store();
  std::lock_guard lock(store.Lock);
  // Clearing first means any failure below leaves the KEK unloaded, even if a KEK was loaded
  // before.
  store.Clear();
  RES_HWID_VALUE hardware;
  TKeyResult result = ComputeHardwareValue(folder, hardware);
  if (result != TKeyResult::SUCCESS) return result;

  TSecureBuffer content;
  result = ReadKekFile(KekFilePath(folder), content);
  if (result != TKeyResult::SUCCESS) return result;
  std::optional<std::string_view> sealed = SealedKek(content.View());
  if (!sealed) return TKeyResult::KEK_FILE_INVALID;
  std::optional<TSecureBuffer> kek;
  try {
    // Both an exception and an empty result from UnprotectData end as KEK_FILE_INVALID.
    kek = UnprotectData(*sealed, Entropy(hardware));
  } catch (const std::exception&) {
    // A machine secret that is there but unusable opens nothing either.
    return TKeyResult::KEK_FILE_INVALID;
  }
  // Exactly 16 bytes, the block's size, are required. Longer or shorter sealed data is rejected,
  // not truncated.
  if (!kek || kek->Size() != sizeof store.Block.Bytes) return TKeyResult::KEK_FILE_INVALID;

  std::memcpy(store.Block.Bytes, kek->Data(), sizeof store.Block.Bytes);
  try {
    ProtectMemory(store.Block.Bytes, sizeof store.Block.Bytes);
  } catch (const std::exception&) {
    // The copied bytes are wiped so no plain KEK stays behind after a failed protection.
    store.Clear();
    return TKeyResult::MEMORY_PROTECTION_FAILED;
  }
  // The flag is set only after the block is protected, so Loaded never stands beside plain bytes.
  store.Loaded = true;
  return TKeyResult::SUCCESS;
}

bool KekLoaded() {
  TKekStore& store = Store();
  std::lock_guard lock(store.Lock);
  return store.Loaded;
}

void UnloadKek() {
  TKekStore& store = Store();
  std::lock_guard lock(store.Lock);
  store.Clear();
}

TKeyResult DecryptKek(TSecureBuffer& kek) {
  TKekStore& store = Store();
  std::lock_guard lock(store.Lock);
  if (!store.Loaded) return TKeyResult::KEK_NOT_LOADED;
  try {
    // Copies the protected block and unprotects only the copy. If that fails, `kek` is left empty.
    kek = TSecureBuffer(std::string_view(reinterpret_cast<const char*>(store.Block.Bytes),
                                         sizeof store.Block.Bytes));
    UnprotectMemory(kek.Data(), kek.Size());
  } catch (const std::exception&) {
    kek = TSecureBuffer();
    return TKeyResult::MEMORY_PROTECTION_FAILED;
  }
  return TKeyResult::SUCCESS;
}

std::string CreateKekFile(const std::string& folder) {
  const std::string path = KekFilePath(folder);
  // This check gives an early, clear error. CreateFileExclusively still refuses if the file
  // appears in the meantime.
  if (FileExists(path))
    throw Exception("The KEK file \"" + path + "\" exists; a KEK file is never overwritten");
  RES_HWID_VALUE hardware;
  TKeyResult result = ComputeHardwareValue(folder, hardware);
  if (result != TKeyResult::SUCCESS)
    throw Exception("Cannot make the KEK file \"" + path +
                    "\": " + ResultText(static_cast<int>(result)));
  TSecureBuffer kek(kDesKeySize);
  if (RAND_priv_bytes(kek.Data(), static_cast<int>(kek.Size())) != 1)
    throw ECryptoProviderError("Cannot make a random KEK for \"" + path + "\"");
  std::string content(IssuerKeyValues::kKekSignature.begin(), IssuerKeyValues::kKekSignature.end());
  content += ProtectData(kek.View(), Entropy(hardware));
  // Created exclusively with mode 0600, so only the owner can read or write it.
  if (!CreateFileExclusively(path, content, 0600))
    throw Exception("The KEK file \"" + path + "\" exists; a KEK file is never overwritten");
  return path;
}

}  // namespace Quillomar
