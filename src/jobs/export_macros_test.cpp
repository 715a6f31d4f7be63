/*
 * Checks the macro texts DefineExportMacros sets under a fixed test time zone. The tests cover
 * conversion from UTC when the descriptor has no bias, stored dates when it has one, and the
 * sentinel dates of a default descriptor.
 */
#include "jobs/export_macros.h"

#include <gtest/gtest.h>

#include "archive/test_time_zone.h"
#include "jobs/export_texts.h"
#include "platform/date_time.h"

namespace Quillomar {
namespace {

// A day number for the given date and time, to the minute.
double At(int year, int month, int day, int hour, int minute) {
  return EncodeDate(year, month, day) + EncodeTime(hour, minute, 0, 0);
}

TEST(ExportMacros, FilterDatesWithoutBiasAreTakenFromUTCToTheMachinesTime) {
  TTestTimeZone zone(kMoscowZone);
  TExportFile descriptor;
  // Above 2^32, so the expected text shows that the whole 64-bit value is printed.
  descriptor.ChangeID = 5'000'000'000ULL;
  descriptor.GMTBias = 0;
  // The expected texts show three hours added, so 21:15 becomes 00:15 the next day and the date
  // moves as well.
  descriptor.FilterDateFrom = At(2014, 3, 1, 21, 15);
  descriptor.FilterDateTo = At(2014, 3, 10, 23, 30);
  THomeDirConfig homeDir;
  homeDir.EmitentID = 12;
  homeDir.FilialID = 3;
  // The expected digits give the first three groups with their bytes reversed and the last two as
  // written.
  homeDir.ClientGUID = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
  TMacroProcessor macros;
  DefineExportMacros(macros, descriptor, homeDir);
  const std::pair<std::string_view, std::string> expected[] = {
      {kMacroEmitentID, "12"},
      {kMacroFilialID, "3"},
      {kMacroChangeID, "5000000000"},
      {kMacroClientGUID, "67452301AB89EFCD0123456789ABCDEF"},
      {kMacroFilterFrom, "2014-03-02 00:15:00"},
      {kMacroFilterTo, "2014-03-11 02:30:00"},
      {kMacroFilterFromDay, "2014-03-02 00:00:00"},
      {kMacroFilterToNextDay, "2014-03-12 00:00:00"},
      {kMacroConstant, std::string(kMacroConstantValue)},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(macros.Process(name), value) << name;
}

TEST(ExportMacros, FilterDatesWithABiasAreTakenAsStored) {
  // A zone other than the first test's shows that the machine's zone is ignored once a bias is
  // set.
  TTestTimeZone zone(kNewYorkZone);
  TExportFile descriptor;
  descriptor.GMTBias = -180;
  descriptor.FilterDateFrom = At(2014, 3, 1, 21, 15);
  descriptor.FilterDateTo = At(2014, 3, 10, 23, 30);
  TMacroProcessor macros;
  DefineExportMacros(macros, descriptor, THomeDirConfig());
  EXPECT_EQ(macros.Process(kMacroFilterFrom), "2014-03-01 21:15:00");
  EXPECT_EQ(macros.Process(kMacroFilterTo), "2014-03-10 23:30:00");
  EXPECT_EQ(macros.Process(kMacroFilterToNextDay), "2014-03-11 00:00:00");
  EXPECT_EQ(macros.Process(kMacroClientGUID), std::string(32, '0'));
}

TEST(ExportMacros, TheSentinelDatesStayAsTheyAre) {
  // A default descriptor carries the two sentinel dates, which pass the local conversion
  // unchanged.
  TTestTimeZone zone(kMoscowZone);
  TExportFile descriptor;
  TMacroProcessor macros;
  DefineExportMacros(macros, descriptor, THomeDirConfig());
  EXPECT_EQ(macros.Process(kMacroFilterFrom), "1900-01-01 00:00:00");
  EXPECT_EQ(macros.Process(kMacroFilterTo), "9999-12-31 00:00:00");
  // A year of five digits would sort before every date as text, and an
  // unbounded period would select nothing where dates are compared as text.
  EXPECT_EQ(macros.Process(kMacroFilterToNextDay), "9999-12-31 00:00:00");
}

}  // namespace
}  // namespace Quillomar
