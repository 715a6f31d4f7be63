/*
 * Converts persisted values to and from text. It has a locale-independent general number format
 * with a chosen decimal separator, a strict decimal-comma float parser, case-insensitive booleans,
 * and throw helpers for ParseInteger's two failure kinds. ParseFloat checks the text's shape
 * itself, then hands a copy with dots in place of commas to from_chars.
 */
#include "persist/value_text.h"

#include <cmath>
#include <cstdlib>

#include "persist/enum_names.h"

namespace Quillomar {
namespace {

// to_chars with 14 digits after the point gives 15 significant digits; the same value sets where
// fixed notation gives way to scientific.
constexpr int kSignificantDigits = 15;

// Only spaces are trimmed; a tab makes the value fail.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// [sign] digits [',' digits] [('E'|'e') [sign] digits], at least one mantissa digit.
bool IsCommaNumber(std::string_view text) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < text.size() && text[i] == ',') {
    ++i;
    mantissa += digits();
  }
  // A lone sign or comma has no mantissa digit and fails; ",5" and "5," both pass.
  if (mantissa == 0) return false;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  // Any trailing character, such as a decimal point, fails here.
  return i == text.size();
}

}  // namespace

// Example: 41640.5 becomes "4.16405000000000e+04", giving exponent 4 and digits "416405" after
// trailing zeros go; whole is 5, so the result is "41640" + ',' + "5".
std::string FormatGeneralNumber(long double value, char decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Negative zero compares equal to 0 and also prints "0".
  if (value == 0) return "0";

  char buffer[80];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific, kSignificantDigits - 1);
  std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
  std::string result;
  if (scientific.front() == '-') {
    result += '-';
    scientific.remove_prefix(1);
  }
  size_t e = scientific.find('e');
  int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
  std::string digits;
  for (char c : scientific.substr(0, e))
    if (IsDigit(c)) digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // Example: 1e-6 gives "1E-6" and 1.5e20 gives "1,5E20".
  if (exponent >= kSignificantDigits || exponent < -5) {
    result += digits[0];
    if (digits.size() > 1) result += decimalSeparator + digits.substr(1);
    result += 'E' + std::to_string(exponent);
    return result;
  }
  // Example: 0.00012 has exponent -4, giving "0," + "000" + "12".
  if (exponent < 0) {
    result += std::string("0") + decimalSeparator +
              std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    return result;
  }
  size_t whole = static_cast<size_t>(exponent) + 1;
  // Example: 1200 has digits "12" and whole 4, so it is padded to "1200".
  if (digits.size() <= whole) {
    result += digits + std::string(whole - digits.size(), '0');
  } else {
    result += digits.substr(0, whole) + decimalSeparator + digits.substr(whole);
  }
  return result;
}

double ParseFloat(std::string_view text, std::string_view property) {
  std::string_view trimmed = Trimmed(text);
  if (!IsCommaNumber(trimmed))
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value for " +
                        std::string(property) + " (a decimal comma is expected)");
  // The '+' is dropped because from_chars does not accept a leading plus sign.
  std::string plain(trimmed.front() == '+' ? trimmed.substr(1) : trimmed);
  for (char& c : plain)
    if (c == ',') c = '.';
  double value = 0;
  auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  // Out-of-range exponents such as 1E999 also fail here.
  if (error != std::errc() || end != plain.data() + plain.size())
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value for " +
                        std::string(property));
  return value;
}

std::string FormatBoolean(bool value) {
  return value ? "true" : "false";
}

bool ParseBoolean(std::string_view text, std::string_view property) {
  if (SameTextIgnoringCase(text, "true")) return true;
  if (SameTextIgnoringCase(text, "false")) return false;
  // Only the two words are accepted, so "1" fails.
  throw EPropertyError(InvalidPropertyElementMessage(text, property) + " (expected true or false)");
}

void ThrowIntegerConversion(std::string_view text, std::string_view property) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value for " +
                      std::string(property));
}

// Used by ParseInteger; for uint16_t, the text 70000 reports the bounds "(0..65535)".
void ThrowIntegerRange(std::string_view text, std::string_view property, std::string_view low,
                       std::string_view high) {
  throw ERangeError("'" + std::string(text) + "' is out of range for " + std::string(property) +
                    " (" + std::string(low) + ".." + std::string(high) + ")");
}

}  // namespace Quillomar
