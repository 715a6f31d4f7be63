#include "keys/digit_cipher.h"

#include <algorithm>
#include <cstddef>

#include "crypto/secure_memory.h"
#include "keys/triple_des.h"

namespace Quillomar {
namespace {

constexpr int kRounds = 24;
// 10^19 is the largest power of ten below 2^64.
constexpr size_t kMaxHalfDigits = 19;

uint64_t PowerOfTen(size_t exponent) {
  uint64_t value = 1;
  for (size_t i = 0; i < exponent; ++i) value *= 10;
  return value;
}

uint64_t DigitsValue(const char* digits, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value * 10 + static_cast<uint64_t>(digits[i] - '0');
  return value;
}

void WriteDigits(uint64_t value, char* digits, size_t count) {
  for (size_t i = count; i > 0; --i) {
    digits[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// (a + b) mod m for a, b < m, without overflow for m up to 10^19.
uint64_t AddModulo(uint64_t a, uint64_t b, uint64_t m) {
  return a >= m - b ? a - (m - b) : a + b;
}

// The round value: R's low 32 bits XOR the mask, then its high 32 bits,
// encrypted as one little-endian block and read back the same way.
bool RoundValue(uint64_t right, const uint8_t* key, uint32_t mask, uint64_t& value) {
  uint8_t block[kDesBlockSize];
  uint32_t low = static_cast<uint32_t>(right) ^ mask;
  uint32_t high = static_cast<uint32_t>(right >> 32);
  for (int i = 0; i < 4; ++i) {
    block[i] = static_cast<uint8_t>(low >> (8 * i));
    block[4 + i] = static_cast<uint8_t>(high >> (8 * i));
  }
  bool done = TripleDesCbc(key, block, block, sizeof block, true);
  value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | block[i];
  WipeMemory(block, sizeof block);
  return done;
}

}  // namespace

bool EncryptDigits(std::string& digits, const uint8_t* key, uint32_t mask) {
  const size_t length = digits.size();
  if (length % 2 != 0 || length > 2 * kMaxHalfDigits) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const size_t n = length / 2;
  const uint64_t modulus = PowerOfTen(n);
  uint64_t left = DigitsValue(digits.data(), n);
  uint64_t right = DigitsValue(digits.data() + n, n);
  uint8_t leftDigits[kMaxHalfDigits];
  uint64_t round = 0;
  bool done = true;
  for (int r = 0; r < kRounds && done; ++r) {
    done = RoundValue(right, key, mask, round);
    if (!done) break;
    // L's digits, least significant first, shuffled by the round value.
    uint64_t rest = left;
    for (size_t i = 0; i < n; ++i) {
      leftDigits[i] = static_cast<uint8_t>(rest % 10);
      rest /= 10;
    }
    uint64_t shuffle = round / modulus;
    for (size_t i = 0; shuffle != 0 && i < n; ++i) {
      std::swap(leftDigits[i], leftDigits[shuffle % n]);
      shuffle /= n;
    }
    uint64_t shuffled = 0;
    for (size_t i = n; i > 0; --i) shuffled = shuffled * 10 + leftDigits[i - 1];
    uint64_t next = AddModulo(round % modulus, shuffled, modulus);
    left = right;
    right = next;
  }
  if (done) {
    WriteDigits(left, digits.data(), n);
    WriteDigits(right, digits.data() + n, n);
  }
  WipeMemory(leftDigits, sizeof leftDigits);
  WipeMemory(&left, sizeof left);
  WipeMemory(&right, sizeof right);
  WipeMemory(&round, sizeof round);
  return done;
}

}  // namespace Quillomar
