#pragma once

#include <cstdint>
#include <ctime>

namespace Quillomar {

// Date-time values are day numbers counted from 30 December 1899; the
// fraction is the time of day. Before that day the whole part counts days
// backwards and the fraction still counts forwards from midnight, as the
// sites on the other side store them.

// Calendar fields of one moment, 16 bits each.
struct TSystemTime {
  uint16_t Year = 0;
  uint16_t Month = 0;
  uint16_t DayOfWeek = 0;  // 0 = Sunday
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint16_t Milliseconds = 0;

  bool operator==(const TSystemTime&) const = default;
};

// Day number of a calendar date; EConvertError when the date does not exist
// or lies outside years 1 to 9999.
double EncodeDate(int year, int month, int day);
double EncodeTime(int hour, int minute, int second, int milliseconds);
double EncodeDateTime(const TSystemTime& time);

// Calendar fields of a day number, rounded to the millisecond.
TSystemTime DecodeDateTime(double value);

// Whole day number of the calendar date of a value (the date part).
int64_t DateOf(double value);

// The moment `seconds` (+ `nanoseconds`) after the Unix epoch as a day number,
// and the calendar fields of such a moment in UTC.
double UnixToDateTime(int64_t seconds, int64_t nanoseconds = 0);
TSystemTime UnixToSystemTime(int64_t seconds, int64_t nanoseconds = 0);

}  // namespace Quillomar
