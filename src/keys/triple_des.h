#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Quillomar {

// A two-key Triple-DES key: K1 = bytes 0-7, K2 = bytes 8-15, encryption
// E(K1)·D(K2)·E(K1).
inline constexpr size_t kDesKeySize = 16;
inline constexpr size_t kDesBlockSize = 8;
inline constexpr size_t kKeyCheckValueSize = 3;

// Triple-DES in CBC mode with an all-zero initialisation vector, without
// padding; `size` must be a multiple of 8, and `in` may be `out`. False when
// the cipher fails or the size is not a multiple of 8.
bool TripleDesCbc(const uint8_t* key, const void* in, void* out, size_t size, bool encrypt);

// The key check value: the first 3 bytes of 8 zero bytes encrypted under the key.
bool KeyCheckValue(const uint8_t* key, uint8_t* kcv);

}  // namespace Quillomar
