#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/secure_memory.h"
#include "keys/triple_des.h"

namespace Quillomar {

// Fixed-size records of key material; each overwrites its bytes with zeros
// when it is destroyed.

// A hardware identifier, as the hardware library returns it.
struct HWID_VALUE {
  uint8_t Bytes[16] = {};
  ~HWID_VALUE() { WipeMemory(Bytes, sizeof Bytes); }
};

// The hardware value used as the KEK file's entropy: the library's 2-byte
// value (little-endian), then the identifier encrypted under the fixed
// hardware key.
struct RES_HWID_VALUE {
  static constexpr size_t kSize = 18;
  uint8_t Bytes[kSize] = {};
  ~RES_HWID_VALUE() { WipeMemory(Bytes, sizeof Bytes); }
};

// The KEK, kept encrypted by the in-process memory protection.
struct CPM_BLOCK_KEK {
  uint8_t Bytes[kDesKeySize] = {};
  ~CPM_BLOCK_KEK() { WipeMemory(Bytes, sizeof Bytes); }
};
static_assert(sizeof(CPM_BLOCK_KEK) % kMemoryProtectionBlockSize == 0);

// An issuer key as loaded from the database: its id and the 16 bytes still
// encrypted under the KEK.
struct EM_KEY {
  int32_t KeyID = 0;
  uint8_t Key[kDesKeySize] = {};
  EM_KEY() = default;
  EM_KEY(const EM_KEY&) = default;
  EM_KEY& operator=(const EM_KEY&) = default;
  ~EM_KEY() { WipeMemory(Key, sizeof Key); }
};

}  // namespace Quillomar
