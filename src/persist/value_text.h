#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace Quillomar {

// General number format: 15 significant digits, trailing zeros dropped, no
// grouping; fixed notation from 1E-5 up to 15 whole digits, otherwise
// "d.dddE[-]x"; independent of the process locale.
std::string FormatGeneralNumber(long double value, char decimalSeparator);

// Floating-point text of the persisted form: the general format with a decimal comma.
inline std::string FormatFloat(double value) {
  return FormatGeneralNumber(value, ',');
}

// Reads the form above (an exponent is allowed); a decimal point, grouping or
// anything else fails with EConvertError naming the property.
double ParseFloat(std::string_view text, std::string_view property);

std::string FormatBoolean(bool value);
bool ParseBoolean(std::string_view text, std::string_view property);

[[noreturn]] void ThrowIntegerConversion(std::string_view text, std::string_view property);
[[noreturn]] void ThrowIntegerRange(std::string_view text, std::string_view property,
                                    std::string_view low, std::string_view high);

// Decimal integer within the range of Int: an optional sign, then digits.
template <class Int>
Int ParseInteger(std::string_view text, std::string_view property) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  bool negative = !digits.empty() && digits.front() == '-';
  std::string_view magnitude = negative ? digits.substr(1) : digits;
  if (magnitude.empty() || magnitude.find_first_not_of("0123456789") != std::string_view::npos)
    ThrowIntegerConversion(text, property);
  // Parse wide first so that an out-of-range number is told apart from garbage.
  if (negative) {
    long long wide = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), wide);
    if (error == std::errc() && end == digits.data() + digits.size() &&
        wide >= static_cast<long long>(std::numeric_limits<Int>::min()))
      return static_cast<Int>(wide);
  } else {
    unsigned long long wide = 0;
    auto [end, error] =
        std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), wide);
    if (error == std::errc() && end == magnitude.data() + magnitude.size() &&
        wide <= static_cast<unsigned long long>(std::numeric_limits<Int>::max()))
      return static_cast<Int>(wide);
  }
  ThrowIntegerRange(text, property, std::to_string(std::numeric_limits<Int>::min()),
                    std::to_string(std::numeric_limits<Int>::max()));
}

}  // namespace Quillomar
