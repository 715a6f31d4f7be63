#include "container/field_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/exception.h"

namespace Quillomar {
namespace {

constexpr int kSignificantDigits = 15;
constexpr double kFirstDay = -693593;        // 0001-01-01
constexpr double kPastLastDay = 2958466;     // 10000-01-01
constexpr long long kMillisecondsPerDay = 86400000;

}  // namespace

std::string FormatGeneralNumber(long double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";
  char buffer[80];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, kSignificantDigits - 1);
  std::string_view scientific(buffer, static_cast<size_t>(end - buffer));
  std::string result;
  if (scientific.front() == '-') {
    result += '-';
    scientific.remove_prefix(1);
  }
  size_t e = scientific.find('e');
  int exponent = 0;
  std::string_view exponentText = scientific.substr(e + 1);
  if (!exponentText.empty() && exponentText.front() == '+') exponentText.remove_prefix(1);
  std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);
  std::string digits;
  for (char c : scientific.substr(0, e))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (exponent >= kSignificantDigits || exponent < -5) {
    result += digits[0];
    if (digits.size() > 1) result += '.' + digits.substr(1);
    return result + 'E' + std::to_string(exponent);
  }
  if (exponent < 0) return result + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  size_t whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) return result + digits + std::string(whole - digits.size(), '0');
  return result + digits.substr(0, whole) + '.' + digits.substr(whole);
}

std::string DateTimeText(double value) {
  if (!(value >= kFirstDay && value < kPastLastDay)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    throw EConvertError(std::string("Date-time value ") + text + " is outside the years 1 to 9999");
  }
  using namespace std::chrono;
  double day = std::trunc(value);
  long long milliseconds = std::llround(std::fabs(value - day) * kMillisecondsPerDay);
  long long dayNumber = static_cast<long long>(day);
  if (milliseconds >= kMillisecondsPerDay) {
    milliseconds -= kMillisecondsPerDay;
    ++dayNumber;
  }
  year_month_day date{sys_days{1899y / December / 30} + days{dayNumber}};
  long long seconds = milliseconds / 1000;
  int hour = static_cast<int>(seconds / 3600);
  int minute = static_cast<int>(seconds / 60 % 60);
  int second = static_cast<int>(seconds % 60);
  char text[40];
  if (hour == 0 && minute == 0 && second == 0)
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  else
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), hour, minute, second);
  return text;
}

std::string HexText(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace Quillomar
