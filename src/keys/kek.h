#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secure_memory.h"
#include "keys/key_result.h"

namespace Quillomar {

// The key-encryption key (KEK). Its file lies in the program's folder: the
// fixed 4-byte signature, then the KEK sealed by the machine-bound data
// protection with the hardware value as entropy, so that the file opens only
// on the machine (and for the machine secret) that made it. Once loaded, the
// KEK stays in this process encrypted by the in-process memory protection;
// a process-wide flag says whether it is loaded.
inline constexpr uint64_t kMinKekFileSize = 20;
inline constexpr uint64_t kMaxKekFileSize = 8212;

std::string KekFilePath(const std::string& folder);

// Clears the loaded flag and loads the KEK from the file in `folder`: the
// hardware value's code when that fails, KEK_FILE_NOT_OPENED,
// KEK_FILE_NOT_READ, KEK_FILE_INVALID (size outside 20 to 8,212 bytes, wrong
// signature, not sealed for this machine and hardware value, content not 16
// bytes) or MEMORY_PROTECTION_FAILED.
TKeyResult LoadKek(const std::string& folder);

bool KekLoaded();
// Forgets the loaded KEK.
void UnloadKek();

// The plain KEK for one operation, into `kek` (16 bytes); KEK_NOT_LOADED or
// MEMORY_PROTECTION_FAILED.
TKeyResult DecryptKek(TSecureBuffer& kek);

// The sealed part of a KEK file's content: nothing when the signature is
// wrong or the size is outside the limits. The step before unsealing.
std::optional<std::string_view> SealedKek(std::string_view content);

// Makes a KEK file bound to this machine in `folder` with a new random KEK
// and returns its path. Raises, naming the file, when one exists (it is
// never overwritten) or the hardware value cannot be computed.
std::string CreateKekFile(const std::string& folder);

}  // namespace Quillomar
