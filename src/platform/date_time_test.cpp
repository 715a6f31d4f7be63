/*
 * Checks day numbers of known dates, rejection of impossible dates and times, and decode round
 * trips, including a moment before day 0. It also checks rounding into the next day and the Unix
 * conversions.
 */
#include "platform/date_time.h"

#include <gtest/gtest.h>

#include "platform/exception.h"

namespace Quillomar {
namespace {

TEST(DateTime, KnownDayNumbers) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  // 1900-01-01 lies two days after 1899-12-30.
  EXPECT_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_EQ(EncodeDate(1970, 1, 1), 25569.0);
  EXPECT_EQ(EncodeDate(2000, 2, 29), 36585.0);
  EXPECT_EQ(EncodeDate(9999, 12, 31), 2958465.0);
  EXPECT_EQ(EncodeDate(1899, 12, 29), -1.0);
}

TEST(DateTime, InvalidDatesAndTimesFail) {
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(1900, 2, 29), EConvertError);
  EXPECT_THROW(EncodeDate(2023, 13, 1), EConvertError);
  EXPECT_THROW(EncodeDate(0, 1, 1), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
}

TEST(DateTime, DecodeRoundTripsToTheMillisecond) {
  const TSystemTime cases[] = {
      {2024, 2, 4, 29, 23, 59, 59, 999},  // a Thursday
      {1899, 12, 6, 30, 0, 0, 0, 0},      // a Saturday
      {1899, 12, 5, 29, 6, 0, 0, 0},      // before day 0: date backwards, time forwards
      {9999, 12, 5, 31, 12, 30, 15, 500},
  };
  for (const TSystemTime& time : cases) {
    TSystemTime decoded = DecodeDateTime(EncodeDateTime(time));
    EXPECT_EQ(decoded, time) << time.Year << "-" << time.Month << "-" << time.Day;
  }
  // 1899-12-29 06:00 encodes as -1.25: day -1, with the quarter day stored with the same sign.
  EXPECT_EQ(EncodeDateTime(cases[2]), -1.25);
}

TEST(DateTime, RoundingUpToMidnightMovesToTheNextDay) {
  // 0.9999999999 of a day is about 86399999.99 ms, which rounds to a full day, so the result is
  // midnight of 2024-01-01, a Monday.
  TSystemTime decoded = DecodeDateTime(EncodeDate(2023, 12, 31) + 0.9999999999);
  EXPECT_EQ(decoded, (TSystemTime{2024, 1, 1, 1, 0, 0, 0, 0}));
}

TEST(DateTime, UnixTimes) {
  EXPECT_EQ(UnixToDateTime(0), 25569.0);
  EXPECT_DOUBLE_EQ(UnixToDateTime(86400 + 43200), 25570.5);
  EXPECT_EQ(UnixToSystemTime(1700000000, 123456789),
            (TSystemTime{2023, 11, 2, 14, 22, 13, 20, 123}));
  // One second before the epoch falls on the previous day, at 23:59:59.
  EXPECT_EQ(UnixToSystemTime(-1), (TSystemTime{1969, 12, 3, 31, 23, 59, 59, 0}));
  EXPECT_EQ(DateOf(UnixToDateTime(1700000000)), 45244);
}

}  // namespace
}  // namespace Quillomar
