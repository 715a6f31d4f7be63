#include "archive/time_bias.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/date_time.h"
#include "platform/local_time.h"

namespace Quillomar {
namespace {

// Runs the test body in a given time zone and restores the previous one.
class TimeZone : public ::testing::Test {
 protected:
  void Use(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    const char* previous = getenv("TZ");
    hadZone_ = previous != nullptr;
    if (hadZone_) previous_ = previous;
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", previous_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool hadZone_ = false;
  std::string previous_;
};

constexpr time_t kJanuary2024 = 1705320000;  // 2024-01-15 12:00 UTC
constexpr time_t kJuly2024 = 1721044800;     // 2024-07-15 12:00 UTC

TEST_F(TimeZone, BiasFollowsTheWindowsSign) {
  Use("MSK-3");
  EXPECT_EQ(BiasAt(kJanuary2024), -180);
  Use("UTC0");
  EXPECT_EQ(BiasAt(kJanuary2024), 0);
  Use("IST-5:30");
  EXPECT_EQ(BiasAt(kJanuary2024), -330);
}

TEST_F(TimeZone, BiasIncludesDaylightTime) {
  Use("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(BiasAt(kJanuary2024), 300);
  EXPECT_EQ(BiasAt(kJuly2024), 240);
}

TEST_F(TimeZone, CurrentBiasIsTheBiasOfNow) {
  Use("MSK-3");
  EXPECT_EQ(CurrentBias(), -180);
  double local = EncodeDate(2024, 5, 1) + 0.5;
  EXPECT_DOUBLE_EQ(LocalToUTC(local), local - 3.0 / 24);
  EXPECT_DOUBLE_EQ(UTCToLocal(local), local + 3.0 / 24);
}

TEST_F(TimeZone, ANewExportIsDatedInUTC) {
  Use("MSK-3");
  EXPECT_NEAR(CurrentExportDate(), NowUTC(), 2.0 / 86400);
  Use("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_NEAR(CurrentExportDate(), NowUTC(), 2.0 / 86400);
}

TEST(TimeBias, ConversionsShiftByTheBias) {
  double t = EncodeDate(2024, 5, 1) + 0.5;
  EXPECT_DOUBLE_EQ(LocalToUTC(t, -180), t - 0.125);
  EXPECT_DOUBLE_EQ(UTCToLocal(t, -180), t + 0.125);
  EXPECT_DOUBLE_EQ(UTCToLocal(LocalToUTC(t, 300), 300), t);
}

TEST(TimeBias, SentinelDaysAreNotShifted) {
  const double unchanged[] = {
      kLowerSentinelDate, kLowerSentinelDate + 0.75, kLowerSentinelDate - 1, 0.0,
      kUpperSentinelDate, kUpperSentinelDate + 0.5,
  };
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
