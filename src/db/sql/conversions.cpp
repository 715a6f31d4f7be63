/*
 * Converts between day numbers counted from 1899-12-30 and date-time text, writes doubles as plain
 * decimal or round-trip text, and reads integer and float column values from text strictly. Date
 * work goes through DaysFromCivil and CivilFromDays, shifted by day 0's place against 1970. Each
 * failure throws EConvertError carrying the offending text.
 */
#include "db/sql/conversions.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/civil_days.h"
#include "platform/exception.h"

namespace Quillomar {
namespace {

constexpr int64_t kMicrosPerDay = 86'400'000'000LL;

// Added to a day number to get days since 1970 for CivilFromDays, and subtracted from
// DaysFromCivil's result to go back.
const int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);  // day 0 in days since 1970

[[noreturn]] void BadDateTime(std::string_view text) {
  throw EConvertError("\"" + std::string(text) +
                      "\" is not a date-time of the form YYYY-MM-DD HH:MM:SS");
}

// Pads with leading zeros up to width, so month 3 at width 2 gives "03"; a wider value is not cut.
void AppendPadded(std::string& out, int64_t value, int width) {
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  (void)error;
  for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) out += '0';
  out.append(digits, end);
}

// Reads exactly count digits at pos and advances pos only on success; a short text or any
// non-digit returns false.
bool ReadDigits(std::string_view text, size_t& pos, size_t count, int64_t& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

}  // namespace

std::string FormatDateTimeText(double days) {
  if (!std::isfinite(days)) throw EConvertError("A date-time value is not a finite number");
  // The fraction is taken as an absolute value, so for negative numbers it counts forward from the
  // start of the day. For example, -1.75 gives day -1 plus 0.75, which is 18:00 on 1899-12-29.
  double whole = std::trunc(days);
  int64_t micros = std::llround(std::fabs(days - whole) * static_cast<double>(kMicrosPerDay));
  int64_t day = static_cast<int64_t>(whole);
  // Rounding to microseconds can reach a whole day. 2.9999999999999 rounds to 86,400,000,000 and
  // becomes midnight of day 3.
  if (micros >= kMicrosPerDay) {
    micros -= kMicrosPerDay;
    ++day;
  }
  int64_t year;
  unsigned month, dayOfMonth;
  CivilFromDays(day + kEpochOffset, year, month, dayOfMonth);
  // Checked on the day after rounding, so the test sees the day that would be printed.
  if (year < 1 || year > 9999)
    throw EConvertError("The date-time value " + FloatToText(days) +
                        " lies outside the years 1 to 9999");
  std::string text;
  text.reserve(26);
  AppendPadded(text, year, 4);
  text += '-';
  AppendPadded(text, month, 2);
  text += '-';
  AppendPadded(text, dayOfMonth, 2);
  text += ' ';
  int64_t seconds = micros / 1'000'000;
  AppendPadded(text, seconds / 3600, 2);
  text += ':';
  AppendPadded(text, seconds / 60 % 60, 2);
  text += ':';
  AppendPadded(text, seconds % 60, 2);
  int64_t fraction = micros % 1'000'000;
  if (fraction != 0) {
    text += '.';
    // Trailing zeros are stripped and the width shrinks with them, so 500000 microseconds prints
    // ".5" and 123 prints ".000123".
    int width = 6;
    while (fraction % 10 == 0) fraction /= 10, --width;
    AppendPadded(text, fraction, width);
  }
  return text;
}

double ParseDateTimeText(std::string_view text) {
  size_t pos = 0;
  int64_t year, month, day, hour = 0, minute = 0, second = 0, micros = 0;
  if (!ReadDigits(text, pos, 4, year) || pos >= text.size() || text[pos++] != '-' ||
      !ReadDigits(text, pos, 2, month) || pos >= text.size() || text[pos++] != '-' ||
      !ReadDigits(text, pos, 2, day))
    BadDateTime(text);
  if (pos < text.size() && (text[pos] == ' ' || text[pos] == 'T')) {
    ++pos;
    if (!ReadDigits(text, pos, 2, hour) || pos >= text.size() || text[pos++] != ':' ||
        !ReadDigits(text, pos, 2, minute))
      BadDateTime(text);
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!ReadDigits(text, pos, 2, second)) BadDateTime(text);
      if (pos < text.size() && text[pos] == '.') {
        size_t start = ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        if (pos == start) BadDateTime(text);
        std::string_view digits = text.substr(start, pos - start);
        // The first six fraction digits become microseconds, with short ones padded by zeros. A
        // seventh digit of 5 or more rounds up, so ".1234567" gives 123457.
        for (size_t k = 0; k < 6; ++k)
          micros = micros * 10 + (k < digits.size() ? digits[k] - '0' : 0);
        if (digits.size() > 6 && digits[6] >= '5') ++micros;
      }
    }
  }
  int64_t offsetMinutes = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int sign = text[pos++] == '-' ? -1 : 1;
    int64_t offsetHours = 0, offsetMins = 0;
    if (!ReadDigits(text, pos, 2, offsetHours)) BadDateTime(text);
    if (pos < text.size() && text[pos] == ':') ++pos;
    // The offset's minutes are optional, but any characters that remain must start with two
    // digits.
    if (pos < text.size() && !ReadDigits(text, pos, 2, offsetMins)) BadDateTime(text);
    offsetMinutes = sign * (offsetHours * 60 + offsetMins);
  }
  // Trailing text such as " BC" is refused here. Day is checked only against 31, not the month's
  // length, and a second of 60 is accepted.
  if (pos != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60)
    BadDateTime(text);
  int64_t dayNumber =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochOffset;
  // The offset is subtracted to give UTC: 02:00 at +03 gives -60 minutes, which the loop below
  // turns into 23:00 on the previous day.
  int64_t timeMicros = ((hour * 60 + minute - offsetMinutes) * 60 + second) * 1'000'000 + micros;
  // A zone offset may move the moment into the neighbouring day.
  while (timeMicros < 0) timeMicros += kMicrosPerDay, --dayNumber;
  while (timeMicros >= kMicrosPerDay) timeMicros -= kMicrosPerDay, ++dayNumber;
  double fraction = static_cast<double>(timeMicros) / static_cast<double>(kMicrosPerDay);
  // Negative day numbers take the fraction away, mirroring FormatDateTimeText: 18:00 on day -1
  // gives -1.75.
  return dayNumber >= 0 ? static_cast<double>(dayNumber) + fraction
                        : static_cast<double>(dayNumber) - fraction;
}

std::string FloatToDecimalText(double value) {
  if (!std::isfinite(value))
    throw EConvertError("The value " + FloatToText(value) + " is not a decimal number");
  // -0.0 compares equal to 0, so it also gives "0".
  if (value == 0) return "0";
  // The shortest digits that read back as this double, laid out without an
  // exponent. A fixed layout straight from to_chars would spell out the
  // double's whole binary expansion (1e20 + 1 stored as 100000000000000000000
  // is fine, but 40817810500000000001 would come out as 40817810499999997952).
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (error != std::errc())
    throw EConvertError("A floating-point value could not be written as a decimal number");
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  // Scientific output always has an "e"; the mantissa without its point gives the significant
  // digits, e.g. "1.25e-07" gives "125" with exponent -7.
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exponentText = text.substr(e + 1);
  if (exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  // Digits before the decimal point.
  long point = static_cast<long>(exponent) + 1;
  // point counts the integer digits. Exponent -7 gives -6, so the digits become "0." plus six
  // zeros plus "125". 1e20 gives 21, so "1" is followed by twenty zeros.
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    // 123.45 gives digits "12345" with point 3, so the point goes after "123".
    out += digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string FloatToText(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;
  return std::string(buffer, end);
}

int64_t ParseIntegerText(std::string_view text, std::string_view column) {
  int64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // The plus is skipped by hand, so "+5" reads as 5. Overflow makes from_chars report an error,
  // and the text then fails.
  if (first != last && *first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc() && end == last && first != last) return value;
  // "12.000" is an integer too; anything with a non-zero fraction is not.
  if (error == std::errc() && end != last && *end == '.') {
    // Only zeros may follow the point, and the part before it must have parsed without overflow.
    const char* rest = end + 1;
    while (rest != last && *rest == '0') ++rest;
    if (rest == last) return value;
  }
  throw EConvertError("Column \"" + std::string(column) + "\" holds \"" + std::string(text) +
                      "\", which is not a 64-bit integer");
}

double ParseFloatText(std::string_view text, std::string_view column) {
  double value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc() && end == last && first != last) return value;
  if (text == "Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  throw EConvertError("Column \"" + std::string(column) + "\" holds \"" + std::string(text) +
                      "\", which is not a number");
}

}  // namespace Quillomar
