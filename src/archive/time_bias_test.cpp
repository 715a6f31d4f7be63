/*
 * Tests bias and UTC conversion. BiasAt is checked in fixed and daylight zones set with
 * TTestTimeZone, and CurrentBias and the one-argument conversions are checked against the wall
 * clock of TFakeEnv. CurrentExportDate is compared with NowUTC and with a fixed clock. The
 * two-argument conversions are checked for their shift and for leaving sentinel days alone.
 */
#include "archive/time_bias.h"

#include <gtest/gtest.h>

#include "archive/test_time_zone.h"
#include "platform/date_time.h"
#include "platform/fake_env.h"
#include "platform/local_time.h"

namespace Quillomar {
namespace {

constexpr time_t kJanuary2024 = 1705320000;  // 2024-01-15 12:00 UTC
constexpr time_t kJuly2024 = 1721044800;     // 2024-07-15 12:00 UTC

constexpr int64_t kMicrosPerSecond = 1000000;

// The bias is minus the zone's UTC offset in minutes, so IST-5:30 gives -330 and UTC0 gives 0.
TEST(TimeZone, BiasFollowsTheWindowsSign) {
  TTestTimeZone zone(kMoscowZone);
  EXPECT_EQ(BiasAt(kJanuary2024), -180);
  zone.Use("UTC0");
  EXPECT_EQ(BiasAt(kJanuary2024), 0);
  zone.Use("IST-5:30");
  EXPECT_EQ(BiasAt(kJanuary2024), -330);
}

TEST(TimeZone, BiasIncludesDaylightTime) {
  TTestTimeZone zone(kNewYorkZone);
  EXPECT_EQ(BiasAt(kJanuary2024), 300);
  EXPECT_EQ(BiasAt(kJuly2024), 240);
}

TEST(TimeZone, CurrentBiasIsTheBiasOfNow) {
  TTestTimeZone zone(kMoscowZone);
  EXPECT_EQ(CurrentBias(), -180);
  double local = EncodeDate(2024, 5, 1) + 0.5;
  EXPECT_DOUBLE_EQ(LocalToUTC(local), local - 3.0 / 24);
  EXPECT_DOUBLE_EQ(UTCToLocal(local), local + 3.0 / 24);
}

TEST(TimeZone, CurrentBiasFollowsDaylightTimeOfTheClock) {
  TTestTimeZone zone(kNewYorkZone);
  // TFakeEnv supplies the wall clock that Now reads, so CurrentBias follows the moment set here
  // rather than the real clock.
  TFakeEnv env(1, kJanuary2024 * kMicrosPerSecond);
  EXPECT_EQ(CurrentBias(), 300);
  double local = EncodeDate(2024, 1, 15) + 0.5;
  EXPECT_DOUBLE_EQ(LocalToUTC(local), local + 5.0 / 24);
  env.SetWallMicros(kJuly2024 * kMicrosPerSecond);
  EXPECT_EQ(CurrentBias(), 240);
  EXPECT_DOUBLE_EQ(UTCToLocal(local), local - 4.0 / 24);
}

TEST(TimeZone, ANewExportIsDatedInUTC) {
  TTestTimeZone zone(kMoscowZone);
  // The tolerance is two seconds expressed in days, since date values count days.
  EXPECT_NEAR(CurrentExportDate(), NowUTC(), 2.0 / 86400);
  zone.Use(kNewYorkZone);
  EXPECT_NEAR(CurrentExportDate(), NowUTC(), 2.0 / 86400);
  // On the clock of the one time seam, in standard and in daylight time.
  for (time_t moment : {kJanuary2024, kJuly2024}) {
    TFakeEnv env(1, moment * kMicrosPerSecond + 250000);
    // Under a fixed clock, the result must match that moment in UTC to within 1e-9 day, about 86
    // microseconds, whatever the zone's bias. The 250000 microseconds are 250000000 nanoseconds.
    EXPECT_NEAR(CurrentExportDate(), UnixToDateTime(moment, 250000000), 1e-9) << moment;
  }
}

TEST(TimeBias, ConversionsShiftByTheBias) {
  double t = EncodeDate(2024, 5, 1) + 0.5;
  // A bias of -180 minutes is 0.125 day: LocalToUTC adds the bias, so it lowers t by that amount,
  // and UTCToLocal raises it.
  EXPECT_DOUBLE_EQ(LocalToUTC(t, -180), t - 0.125);
  EXPECT_DOUBLE_EQ(UTCToLocal(t, -180), t + 0.125);
  EXPECT_DOUBLE_EQ(UTCToLocal(LocalToUTC(t, 300), 300), t);
}

TEST(TimeBias, SentinelDaysAreNotShifted) {
  const double unchanged[] = {
      kLowerSentinelDate, kLowerSentinelDate + 0.75, kLowerSentinelDate - 1, 0.0,
      kUpperSentinelDate, kUpperSentinelDate + 0.5,
  };
  // Each value lies on a sentinel day or beyond it, so both conversions return it unchanged. The
  // value 0.0 lies before the lower sentinel's day.
  for (double t : unchanged) {
    EXPECT_EQ(LocalToUTC(t, -180), t) << t;
    EXPECT_EQ(UTCToLocal(t, 300), t) << t;
  }
  // The days next to the sentinels are real dates.
  EXPECT_NE(LocalToUTC(kLowerSentinelDate + 1.5, -180), kLowerSentinelDate + 1.5);
  EXPECT_NE(UTCToLocal(kUpperSentinelDate - 0.5, -180), kUpperSentinelDate - 0.5);
}

TEST(TimeBias, SentinelValues) {
  EXPECT_EQ(kLowerSentinelDate, EncodeDate(1900, 1, 1));
  EXPECT_EQ(kUpperSentinelDate, EncodeDate(9999, 12, 31));
}

}  // namespace
}  // namespace Quillomar
