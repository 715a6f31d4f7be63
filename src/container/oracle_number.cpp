/*
 * Converts decimal text, 64-bit integers and doubles to and from a stored Oracle NUMBER. The
 * layout is a length byte, an exponent byte for the base-100 exponent of the first digit, then
 * base-100 digit bytes; negatives are stored complemented and closed by a terminator when fewer
 * than 20 digits are used. The encoders reduce their input to significant decimal digits and the
 * decimal exponent of the leading one, align these into base-100 pairs and pass them to Pack. The
 * decoders go through Layout, which reads back sign, exponent and digit bytes and drops the
 * terminator. Zero is a single exponent byte 128, and a length of 0 or kNullNumberMark means NULL.
 */
#include "container/oracle_number.h"

#include <charconv>
#include <cmath>

#include "platform/exception.h"

namespace Quillomar {
namespace {

constexpr int kMinExponent = -65;  // base 100, of the first digit
constexpr int kMaxExponent = 62;
constexpr size_t kMaxDigitBytes = 20;
constexpr uint8_t kZeroExponentByte = 128;
constexpr uint8_t kNegativeTerminator = 102;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Base-100 digits (0..99, first one not 0) with the base-100 exponent of the first.
TOraNumber Pack(bool negative, const int* digits, size_t count, int exponent) {
  TOraNumber number{};
  size_t at = 1;
  // Positive numbers store exponent byte 193 + exponent and each digit + 1; negative numbers store
  // 62 - exponent and 101 - digit. 123.45 (pairs 1, 23, 45, exponent 1) packs as 4, 194, 2, 24,
  // 46, and -123.45 packs as 5, 61, 100, 78, 56, 102.
  number[at++] = static_cast<uint8_t>(negative ? 62 - exponent : 193 + exponent);
  for (size_t i = 0; i < count; ++i)
    number[at++] = static_cast<uint8_t>(negative ? 101 - digits[i] : digits[i] + 1);
  if (negative && count < kMaxDigitBytes) number[at++] = kNegativeTerminator;
  // Byte 0 counts the bytes after it: the exponent byte, the digits and any terminator.
  number[0] = static_cast<uint8_t>(at - 1);
  return number;
}

TOraNumber Zero() {
  TOraNumber number{};
  number[0] = 1;
  number[1] = kZeroExponentByte;
  return number;
}

[[noreturn]] void ThrowNotANumber(std::string_view text) {
  throw EConvertError("'" + std::string(text) +
                      "' is not a valid number: expected decimal digits with an optional "
                      "sign, decimal point and exponent");
}

// Where a stored number's digit bytes are and what they mean; false for NULL.
struct TLayout {
  bool Negative = false;
  int Exponent = 0;
  const uint8_t* Digits = nullptr;
  size_t Count = 0;
};

bool Layout(const uint8_t* number, TLayout& layout) {
  uint8_t length = number[0];
  if (length == 0 || length == kNullNumberMark) return false;
  if (length > kMaxNumberLength)
    throw EConvertError("Stored number has length " + std::to_string(length) +
                        "; at most 21 bytes are possible");
  uint8_t exponentByte = number[1];
  // The sign is the exponent byte's top bit, clear for negatives. Undoing Pack, 194 gives (194 &
  // 0x7F) - 65 = 1, and 61 gives 62 - 61 = 1.
  layout.Negative = (exponentByte & 0x80) == 0;
  layout.Exponent = layout.Negative ? 62 - (exponentByte & 0x7F) : (exponentByte & 0x7F) - 65;
  layout.Digits = number + 2;
  layout.Count = length - 1u;
  // The terminator is dropped only when it is the last byte of a negative number.
  if (layout.Negative && layout.Count > 0 && number[length] == kNegativeTerminator) --layout.Count;
  return true;
}

}  // namespace

bool IsNullNumber(const uint8_t* number) {
  return number[0] == 0 || number[0] == kNullNumberMark;
}

TOraNumber EncodeNumber(std::string_view text) {
  // The digits are read in place and the significant ones kept in a small
  // array, without a copy of the text: a writer encodes millions of values.
  // More than 40 significant digits never fit, so the array need not hold
  // them; their count alone makes the message.
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  constexpr size_t kNone = SIZE_MAX;
  uint8_t kept[2 * kMaxDigitBytes + 2];
  size_t count = 0;
  size_t first = kNone;  // the first and last non-zero digit
  size_t last = 0;
  auto take = [&](char c) {
    if (c != '0') {
      if (first == kNone) first = count;
      last = count;
    }
    // Zeros before the first non-zero digit are counted but not kept, so kept[0] is the first
    // significant digit; digits beyond the array are only counted.
    if (first != kNone && count - first < sizeof kept) kept[count - first] = c - '0';
    ++count;
  };
  while (i < text.size() && IsDigit(text[i])) take(text[i++]);
  size_t integerDigits = count;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) take(text[i++]);
  }
  size_t fractionDigits = count - integerDigits;
  // With no digit on either side of the point, as in "", "-" or ".", the text is not a number.
  if (count == 0) ThrowNotANumber(text);
  long long exponent10 = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    // An exponent marker must be followed by digits: "1e" and "1e+" fail here, and "1ex" fails at
    // the end check below.
    if (i == text.size()) ThrowNotANumber(text);
    while (i < text.size() && IsDigit(text[i])) {
      // Far beyond any NUMBER exponent; clamping keeps the arithmetic in range.
      if (exponent10 < 1000000) exponent10 = exponent10 * 10 + (text[i] - '0');
      ++i;
    }
    if (negativeExponent) exponent10 = -exponent10;
  }
  if (i != text.size()) ThrowNotANumber(text);
  // All-zero digits, whatever the sign or exponent, give the one zero encoding, so "-0.00" is
  // stored as 0.
  if (first == kNone) return Zero();

  // value = significant digits × 10^power
  long long power = exponent10 - static_cast<long long>(fractionDigits) +
                    static_cast<long long>(count - 1 - last);
  // Trace of "123.45": count 5, two fraction digits, last non-zero at 4, so power = -2 and
  // significant = 5; then leading = 2, exponent = 1, front = 1, back = 0, pairs = 3, giving 01 23
  // 45.
  size_t significant = last - first + 1;

  // Decimal exponent of the leading digit, and the base-100 exponent of its pair.
  long long leading = power + static_cast<long long>(significant) - 1;
  // This is floor division by 2, also for negatives: leading -2 (0.05) and -1 (0.5) both give
  // exponent -1.
  long long exponent = leading >= 0 ? leading / 2 : -((-leading + 1) / 2);
  if (exponent < kMinExponent || exponent > kMaxExponent)
    throw EConvertError(
        "The number '" + std::string(text) +
        "' is out of the range of an Oracle NUMBER (magnitude 1E-130 up to below 1E126)");
  // A zero in front when the leading digit is the low one of its pair, and
  // one behind when the last digit is the high one of its pair.
  size_t front = leading - 2 * exponent == 0 ? 1 : 0;
  size_t back = power % 2 != 0 ? 1 : 0;
  size_t pairs = (front + significant + back) / 2;
  // With at most 20 pairs, front + significant + back is at most 41, so padded never reads past
  // kept's 42 places.
  if (pairs > kMaxDigitBytes)
    throw EConvertError("The number '" + std::string(text) +
                        "' cannot be held exactly by an Oracle NUMBER: it needs " +
                        std::to_string(pairs) +
                        " base-100 digits, at most 20 fit (about 40 significant digits)");
  auto padded = [&](size_t k) -> int {
    return k < front || k >= front + significant ? 0 : kept[k - front];
  };
  int values[kMaxDigitBytes];
  for (size_t p = 0; p < pairs; ++p) values[p] = padded(2 * p) * 10 + padded(2 * p + 1);
  return Pack(negative, values, pairs, static_cast<int>(exponent));
}

TOraNumber EncodeNumber(int64_t value) {
  // Trace of 1200: low = 0, 12, one zero pair skipped, digits 12, exponent 1.
  if (value == 0) return Zero();
  bool negative = value < 0;
  // Negating in unsigned arithmetic gives INT64_MIN's magnitude without signed overflow.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // low holds base-100 digits, lowest first; ten of them cover any int64 magnitude.
  int low[10] = {};
  int count = 0;
  while (magnitude != 0) {
    low[count++] = static_cast<int>(magnitude % 100);
    magnitude /= 100;
  }
  int skip = 0;
  while (low[skip] == 0) ++skip;
  int digits[10];
  size_t used = 0;
  for (int k = count - 1; k >= skip; --k) digits[used++] = low[k];
  return Pack(negative, digits, used, count - 1);
}

bool EncodeShortestNumber(double value, TOraNumber& number) {
  // NaN and infinities have no NUMBER form, so the function returns false rather than throwing.
  if (!std::isfinite(value)) return false;
  if (value == 0) {
    number = Zero();
    return true;
  }
  // Scientific form gives the shortest round-trip digits and the decimal
  // exponent of the first: "-d.ddde-XX".
  char buffer[40];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc()) return false;
  const char* at = buffer;
  bool negative = *at == '-';
  if (negative) ++at;
  int digits[20];
  int count = 0;
  // The digits before the 'e' are collected, skipping the point. "1.5e-07" gives digits 1, 5 and
  // leading -7, hence exponent -4, power -8, no front or back zero and one pair 15: 15 × 100^-4.
  for (; *at != 'e'; ++at)
    if (*at != '.') digits[count++] = *at - '0';
  ++at;
  bool negativeExponent = *at == '-';
  if (*at == '-' || *at == '+') ++at;
  int leading = 0;
  for (; at != end; ++at) leading = leading * 10 + (*at - '0');
  if (negativeExponent) leading = -leading;
  while (count > 1 && digits[count - 1] == 0) --count;

  int exponent = leading >= 0 ? leading / 2 : -((-leading + 1) / 2);
  // Values outside the exponent range return false. A shortest double has at most 17 digits, so it
  // never needs more than 9 pairs and no count check is made.
  if (exponent < kMinExponent || exponent > kMaxExponent) return false;
  int power = leading - (count - 1);
  int front = leading - 2 * exponent == 0 ? 1 : 0;
  int back = power % 2 != 0 ? 1 : 0;
  int pairs = (front + count + back) / 2;
  auto padded = [&](int k) { return k < front || k >= front + count ? 0 : digits[k - front]; };
  int values[kMaxDigitBytes];
  for (int p = 0; p < pairs; ++p) values[p] = padded(2 * p) * 10 + padded(2 * p + 1);
  number = Pack(negative, values, static_cast<size_t>(pairs), exponent);
  return true;
}

long double NumberToFloat(const uint8_t* number) {
  TLayout layout;
  // NULL reads as 0.
  if (!Layout(number, layout)) return 0;
  int exponent = layout.Exponent;
  long double result = 0;
  for (size_t i = 0; i < layout.Count; ++i) {
    int byte = layout.Digits[i];
    // The digits are gathered as one base-100 integer, and the exponent is lowered once for each
    // digit after the first: 194 2 24 46 gives 12345 × 100^-1.
    result = result * 100 + (layout.Negative ? 101 - byte : byte - 1);
    if (i > 0) --exponent;
  }
  for (; exponent > 0; --exponent) result *= 100;
  for (; exponent < 0; ++exponent) result *= 0.01L;
  return layout.Negative ? -result : result;
}

std::string NumberToText(const uint8_t* number) {
  TLayout layout;
  // NULL gives the empty string. Zero is caught before the digit check, because its layout has no
  // digit bytes.
  if (!Layout(number, layout)) return {};
  if (!layout.Negative && number[0] == 1 && number[1] == kZeroExponentByte) return "0";
  auto malformed = [&] {
    std::string bytes;
    for (int i = 0; i <= number[0]; ++i) {
      if (i > 0) bytes += ' ';
      bytes += std::to_string(number[i]);
    }
    throw EConvertError("Stored number is malformed (bytes " + bytes + ")");
  };
  if (layout.Count == 0) malformed();
  std::string digits;
  for (size_t i = 0; i < layout.Count; ++i) {
    int value = layout.Negative ? 101 - layout.Digits[i] : layout.Digits[i] - 1;
    // A digit byte that decodes outside 0..99 raises an error listing every stored byte.
    if (value < 0 || value > 99) malformed();
    digits += static_cast<char>('0' + value / 10);
    digits += static_cast<char>('0' + value % 10);
  }
  // value = digits × 10^power
  long long power = 2LL * (layout.Exponent - static_cast<long long>(layout.Count) + 1);
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  digits.erase(0, first);
  std::string text;
  if (power >= 0) {
    text = digits + std::string(static_cast<size_t>(power), '0');
  } else {
    size_t fraction = static_cast<size_t>(-power);
    // Short digit strings get zeros in front so a whole part remains: 0.05 has one pair 05 with
    // exponent -1, which strips to "5", is padded to "005" and splits into "0" and "05".
    if (digits.size() <= fraction) digits.insert(0, fraction - digits.size() + 1, '0');
    std::string whole = digits.substr(0, digits.size() - fraction);
    std::string part = digits.substr(digits.size() - fraction);
    while (!part.empty() && part.back() == '0') part.pop_back();
    text = part.empty() ? whole : whole + "." + part;
  }
  return layout.Negative ? "-" + text : text;
}

}  // namespace Quillomar
