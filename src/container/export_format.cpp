/*
 * Converts between 32-byte stored name fields and strings, and produces the UTC creation time
 * stamp kept in the file header, along with its text form. SystemTimeNowUTC splits the current
 * system clock millisecond into SYSTEMTIME fields using std::chrono's calendar types.
 */
#include "container/export_format.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace Quillomar {

std::string StoredName(const char (&field)[kStoredNameSize]) {
  const void* zero = std::memchr(field, 0, kStoredNameSize);
  size_t length =
      zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : kStoredNameSize;
  return std::string(field, length);
}

void SetStoredName(char (&field)[kStoredNameSize], std::string_view name, const TCodePage& codePage,
                   std::string_view what) {
  std::string stored = codePage.Encode(name, what);
  // Clearing the whole field first means no bytes of an earlier name follow the new one. Copying
  // at most 31 bytes keeps byte 31 zero, so a 40-byte encoding keeps only its first 31 bytes.
  std::memset(field, 0, kStoredNameSize);
  std::memcpy(field, stored.data(), std::min(stored.size(), kMaxStoredNameLength));
}

TSystemTime SystemTimeNowUTC() {
  using namespace std::chrono;
  auto now = time_point_cast<milliseconds>(system_clock::now());
  // Flooring to days gives today's UTC midnight, so now minus that midnight is the time of day.
  // c_encoding counts Sunday as 0, as SYSTEMTIME's DayOfWeek does.
  auto day = floor<days>(now);
  year_month_day date{day};
  hh_mm_ss<milliseconds> time{now - day};
  TSystemTime result;
  result.Year = static_cast<uint16_t>(static_cast<int>(date.year()));
  result.Month = static_cast<uint16_t>(static_cast<unsigned>(date.month()));
  result.DayOfWeek = static_cast<uint16_t>(weekday{day}.c_encoding());
  result.Day = static_cast<uint16_t>(static_cast<unsigned>(date.day()));
  result.Hour = static_cast<uint16_t>(time.hours().count());
  result.Minute = static_cast<uint16_t>(time.minutes().count());
  result.Second = static_cast<uint16_t>(time.seconds().count());
  result.Milliseconds = static_cast<uint16_t>(time.subseconds().count());
  return result;
}

std::string SystemTimeText(const TSystemTime& time) {
  char text[64];
  // The widths are minimums, so a five-digit year prints all five digits. Seven fields of at most
  // five digits plus separators stay far below 64 bytes, so nothing is cut.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", unsigned{time.Year},
                unsigned{time.Month}, unsigned{time.Day}, unsigned{time.Hour},
                unsigned{time.Minute}, unsigned{time.Second}, unsigned{time.Milliseconds});
  return text;
}

}  // namespace Quillomar
