#pragma once

#include <cstdint>
#include <string>

namespace Quillomar {

// The digit cipher: encrypts a string of 2n decimal digits in place under a
// Triple-DES key, keeping it 2n decimal digits. Each of 24 rounds encrypts
// the right half (its low 32 bits XOR `mask`, then its high 32 bits, as one
// little-endian block), shuffles the left half's digits with the result and
// adds it, modulo 10^n. False, with `digits` unchanged, for an odd length,
// more than 38 digits (a half must fit 64 bits), a character that is not a
// decimal digit, or a failing cipher.
bool EncryptDigits(std::string& digits, const uint8_t* key, uint32_t mask);

}  // namespace Quillomar
