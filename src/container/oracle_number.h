#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Quillomar {

// An Oracle NUMBER as rows carry it: a length byte L (0 to 21), then L bytes
// (an exponent byte and base-100 digit bytes; negative values end in 102
// unless their 20 digit bytes leave no room). L = 0 is NULL; in memory a first
// byte of 255 marks NULL too (what reading a NULL value gives).
using TOraNumber = std::array<uint8_t, 22>;

inline constexpr uint8_t kMaxNumberLength = 21;
inline constexpr uint8_t kNullNumberMark = 255;

bool IsNullNumber(const uint8_t* number);

// Exact decimal text ([sign] digits [. digits] [E [sign] digits]) to NUMBER
// bytes. Values NUMBER cannot hold exactly (more than 20 base-100 digits, or
// a magnitude outside 1E-130 .. below 1E126) raise EConvertError; nothing is
// rounded. Zero in any spelling, "-0" included, is stored as zero.
TOraNumber EncodeNumber(std::string_view decimalText);
TOraNumber EncodeNumber(int64_t value);

// A double as the shortest decimal that reads back as it (never its binary
// expansion): the bytes EncodeNumber gives for that decimal's text, made
// without the text. False, leaving `number` alone, when the value is not
// finite or out of a NUMBER's range.
bool EncodeShortestNumber(double value, TOraNumber& number);

// The value as an extended float: base-100 accumulation, then repeated
// scaling by 100 or 0.01. NULL gives 0. A negative number's trailing 102 is
// skipped only when present: with 20 digit bytes Oracle leaves it out, and the
// original rule of always dropping the last byte would lose the 20th digit.
long double NumberToFloat(const uint8_t* number);

// The exact value as plain decimal text ("-123.45", "0.001", no exponent),
// for lossless binding. NULL gives an empty text; malformed bytes (digit bytes
// out of range, no digits) raise EConvertError.
std::string NumberToText(const uint8_t* number);

}  // namespace Quillomar
