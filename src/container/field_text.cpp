/*
 * Turns a date-time day number into display text: whole days are counted from 1899-12-30 through
 * std::chrono, and the fraction is rounded to milliseconds for the time of day.
 */
#include "container/field_text.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/exception.h"

namespace Quillomar {
namespace {

constexpr double kFirstDay = -693593;     // 0001-01-01
constexpr double kPastLastDay = 2958466;  // 10000-01-01
constexpr long long kMillisecondsPerDay = 86400000;

}  // namespace

std::string DateTimeText(double value) {
  // The test is written negated so that NaN, for which every comparison is false, is refused too.
  if (!(value >= kFirstDay && value < kPastLastDay)) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    throw EConvertError(std::string("Date-time value ") + text + " is outside the years 1 to 9999");
  }
  using namespace std::chrono;
  double day = std::trunc(value);
  // fabs takes the fraction's size for negative values as well: -1.25 gives day -1, 1899-12-29, at
  // 06:00:00.
  long long milliseconds = std::llround(std::fabs(value - day) * kMillisecondsPerDay);
  long long dayNumber = static_cast<long long>(day);
  // Rounding can reach a whole day: a fraction of 0.999999995 gives 86400000 ms, which becomes
  // midnight of the next day.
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
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), hour,
                  minute, second);
  return text;
}

}  // namespace Quillomar
