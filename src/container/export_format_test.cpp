/*
 * Checks the stored-name helpers, the UTC time stamp and its text, and the byte image of a freshly
 * built file header against the packed layouts.
 */
#include "container/export_format.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstring>
#include <ctime>

namespace Quillomar {
namespace {

TEST(ExportFormat, NamesAreCutTo31CharactersAndZeroFilled) {
  char field[kStoredNameSize];
  // Pre-filling with 'x' shows that SetStoredName zeroes every byte past the name, not just one
  // terminator.
  std::memset(field, 'x', sizeof field);
  SetStoredName(field, "ACCOUNTS");
  EXPECT_EQ(std::string(field, sizeof field), "ACCOUNTS" + std::string(24, '\0'));
  EXPECT_EQ(StoredName(field), "ACCOUNTS");
  SetStoredName(field, std::string(31, 'A'));
  EXPECT_EQ(StoredName(field), std::string(31, 'A'));
  // A 36-character name keeps only its first 31 characters, and byte 31 stays zero.
  SetStoredName(field, std::string(32, 'B') + "CDEF");
  EXPECT_EQ(StoredName(field), std::string(31, 'B'));
  EXPECT_EQ(field[31], '\0');
  // A damaged record without a terminator yields its 32 bytes, no more.
  std::memset(field, 'Z', sizeof field);
  EXPECT_EQ(StoredName(field), std::string(32, 'Z'));
}

TEST(ExportFormat, CreationTimeIsTheCurrentUTCSystemTime) {
  // The clock is read before and after the call, and the day, weekday and hour may match either
  // reading, so a boundary crossed between them is accepted.
  std::time_t before = std::time(nullptr);
  TSystemTime now = SystemTimeNowUTC();
  std::time_t after = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&before, &utc);
  std::tm utcAfter{};
  gmtime_r(&after, &utcAfter);
  EXPECT_EQ(now.Year, utc.tm_year + 1900);
  EXPECT_EQ(now.Month, utc.tm_mon + 1);
  EXPECT_TRUE(now.Day == utc.tm_mday || now.Day == utcAfter.tm_mday);
  EXPECT_TRUE(now.DayOfWeek == utc.tm_wday || now.DayOfWeek == utcAfter.tm_wday);
  EXPECT_TRUE(now.Hour == utc.tm_hour || now.Hour == utcAfter.tm_hour);
  EXPECT_LT(now.Milliseconds, 1000);
  // The third word is DayOfWeek, so the 4 appears nowhere in the text.
  EXPECT_EQ(SystemTimeText(TSystemTime{2024, 2, 4, 29, 13, 5, 9, 250}), "2024-02-29 13:05:09.250");
}

TEST(ExportFormat, NewFileHeaderIsVersion2AndOtherwiseZero) {
  TFileHeader header;
  // Only the packed stored part is compared. Byte 0 is the low byte of Version 2 in little-endian
  // order, and all 89 other bytes, the time stamp included, must be zero.
  const TFileHeaderStore_v2& store = header;
  uint8_t bytes[sizeof store];
  std::memcpy(bytes, &store, sizeof store);
  EXPECT_EQ(bytes[0], 2);
  for (size_t i = 1; i < sizeof bytes; ++i) ASSERT_EQ(bytes[i], 0) << i;
  TTableHeader table;
  TFieldHeader field;
  EXPECT_EQ(table.DataOffset, 0u);
  EXPECT_EQ(field.Source, nullptr);
}

}  // namespace
}  // namespace Quillomar
