/*
 * Converts between calendar fields and day numbers counted from 1899-12-30. CivilFromDays and
 * DaysFromCivil count from 1970-01-01, so every conversion shifts by 25569. The encode functions
 * check their fields and raise EConvertError. DecodeDateTime splits a value into a whole day and
 * the milliseconds of its fraction, and FromDayAndMs builds the fields from those two parts. The
 * Unix helpers map epoch seconds onto the same scale.
 */
#include "platform/date_time.h"

#include <cmath>
#include <string>

#include "platform/civil_days.h"
#include "platform/exception.h"

namespace Quillomar {
namespace {

constexpr int64_t kUnixEpochDay = 25569;  // 1970-01-01
constexpr int64_t kMsPerDay = 86400000;

bool IsLeap(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

TSystemTime FromDayAndMs(int64_t day, int64_t ms) {
  int64_t y;
  unsigned m, d;
  CivilFromDays(day - kUnixEpochDay, y, m, d);
  TSystemTime result;
  result.Year = static_cast<uint16_t>(y);
  result.Month = static_cast<uint16_t>(m);
  result.Day = static_cast<uint16_t>(d);
  // Day 0 (1899-12-30) was a Saturday.
  result.DayOfWeek = static_cast<uint16_t>(((day % 7) + 7 + 6) % 7);
  result.Hour = static_cast<uint16_t>(ms / 3600000);
  result.Minute = static_cast<uint16_t>(ms / 60000 % 60);
  result.Second = static_cast<uint16_t>(ms / 1000 % 60);
  result.Milliseconds = static_cast<uint16_t>(ms % 1000);
  return result;
}

}  // namespace

double EncodeDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gets a 29th only in leap years, so 1900-02-29 fails: 1900 divides by 100 but not by
  // 400.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0))
    throw EConvertError("Invalid date: " + std::to_string(year) + "-" + std::to_string(month) +
                        "-" + std::to_string(day));
  return static_cast<double>(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
      kUnixEpochDay);
}

double EncodeTime(int hour, int minute, int second, int milliseconds) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      milliseconds < 0 || milliseconds > 999)
    throw EConvertError("Invalid time of day: " + std::to_string(hour) + ":" +
                        std::to_string(minute) + ":" + std::to_string(second) + "." +
                        std::to_string(milliseconds));
  // For example, 06:00 is 21600000 ms, and 21600000 / 86400000 = 0.25.
  return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + milliseconds) /
         kMsPerDay;
}

double EncodeDateTime(const TSystemTime& time) {
  double date = EncodeDate(time.Year, time.Month, time.Day);
  double of = EncodeTime(time.Hour, time.Minute, time.Second, time.Milliseconds);
  // Before day 0 the time is subtracted, because the whole part is negative while the fraction
  // still counts forward. So 1899-12-29 06:00 encodes as -1 - 0.25 = -1.25.
  return date < 0 ? date - of : date + of;
}

TSystemTime DecodeDateTime(double value) {
  int64_t day = DateOf(value);
  // The fraction's size is measured from the truncated day. For -1.25, day is -1 and ms is 0.25 ×
  // 86400000 = 21600000, which is 06:00.
  int64_t ms = std::llround(std::fabs(value - static_cast<double>(day)) * kMsPerDay);
  if (ms >= kMsPerDay) {  // rounding reached midnight of the next day
    ms -= kMsPerDay;
    // The day moves one step further from zero, in the direction of the value's sign.
    day += value < 0 ? -1 : 1;
  }
  return FromDayAndMs(day, ms);
}

int64_t DateOf(double value) {
  // Truncation goes toward zero, so -1.25 gives -1, which is the date part under the negative
  // convention.
  return static_cast<int64_t>(std::trunc(value));
}

double UnixToDateTime(int64_t seconds, int64_t nanoseconds) {
  return static_cast<double>(kUnixEpochDay) +
         (static_cast<double>(seconds) + nanoseconds / 1e9) / 86400.0;
}

TSystemTime UnixToSystemTime(int64_t seconds, int64_t nanoseconds) {
  // This is floor division for negative seconds. For example, -1 gives day -1 and ms 86399000,
  // which is 1969-12-31 23:59:59.
  int64_t day = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
  // The nanoseconds are cut down to whole milliseconds, not rounded.
  int64_t ms = (seconds - day * 86400) * 1000 + nanoseconds / 1000000;
  return FromDayAndMs(day + kUnixEpochDay, ms);
}

}  // namespace Quillomar
