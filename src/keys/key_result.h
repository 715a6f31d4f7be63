#pragma once

namespace Quillomar {

// Result codes of issuer keys and code generation: every step reports one
// instead of raising (ResultText in keys/code_generation.h gives their texts).
enum class TKeyResult : int {
  SUCCESS = 0,
  NO_HARDWARE_LIBRARY = 1,
  HARDWARE_VALUE_FAILED = 2,
  KEK_FILE_NOT_OPENED = 4,
  KEK_FILE_NOT_READ = 5,
  KEK_FILE_INVALID = 6,
  MEMORY_PROTECTION_FAILED = 8,
  ISSUER_KEY_NOT_DECRYPTED = 9,
  KEK_NOT_LOADED = 10,
  DATABASE_ERROR = 11,
  ISSUER_KEY_ROWS_REJECTED = 12,
  DIGITS_LENGTH = 13,
  DIGIT_ENCRYPTION_FAILED = 19,
  ISSUER_KEY_NOT_FOUND = 21,
  NO_ISSUER_KEYS = 22,
  KEY_CHECK_VALUE_FAILED = 24,
  NO_RECORDS = 25,
  CODE_NOT_COMPUTED = 26,
  CODE_NOT_STORED = 27,
};

}  // namespace Quillomar
