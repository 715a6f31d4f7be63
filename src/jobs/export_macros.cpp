/*
 * Builds the macro texts an export's SQL runs with: the IDs as decimal numbers, the client GUID as
 * 32 digits, and the filter period as date-time texts in local time, together with its first day
 * and the day after its last.
 */
#include "jobs/export_macros.h"

#include <algorithm>
#include <cstdio>

#include "archive/time_bias.h"
#include "jobs/export_texts.h"
#include "platform/date_time.h"
#include "platform/guid.h"

namespace Quillomar {

std::string MacroDateTimeText(double value) {
  TSystemTime time = DecodeDateTime(value);
  char text[64];
  // Zero-padded fields give the fixed 19-character form of kMacroDateTimeFormat for four-digit
  // years.
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{time.Year},
                unsigned{time.Month}, unsigned{time.Day}, unsigned{time.Hour},
                unsigned{time.Minute}, unsigned{time.Second});
  return text;
}

TFilterPeriod LocalFilterPeriod(const TExportFile& descriptor) {
  // A nonzero bias marks the dates as already local, so only a zero bias leads to conversion.
  if (descriptor.GMTBias != 0) return {descriptor.FilterDateFrom, descriptor.FilterDateTo};
  return {UTCToLocal(descriptor.FilterDateFrom), UTCToLocal(descriptor.FilterDateTo)};
}

std::string ClientGUIDDigits(const THomeDirConfig& homeDir) {
  return homeDir.ClientGUID.empty() ? std::string(32, '0') : GUIDTo32Digits(homeDir.ClientGUID);
}

void DefineExportMacros(TMacroProcessor& processor, const TExportFile& descriptor,
                        const THomeDirConfig& homeDir) {
  TFilterPeriod period = LocalFilterPeriod(descriptor);
  processor.SetMacro(kMacroEmitentID, std::to_string(homeDir.EmitentID));
  processor.SetMacro(kMacroFilialID, std::to_string(homeDir.FilialID));
  processor.SetMacro(kMacroChangeID, std::to_string(descriptor.ChangeID));
  processor.SetMacro(kMacroClientGUID, ClientGUIDDigits(homeDir));
  processor.SetMacro(kMacroFilterFrom, MacroDateTimeText(period.From));
  processor.SetMacro(kMacroFilterTo, MacroDateTimeText(period.To));
  // DateOf drops the time of day, so 2014-03-02 00:15 becomes 2014-03-02 00:00.
  processor.SetMacro(kMacroFilterFromDay,
                     MacroDateTimeText(static_cast<double>(DateOf(period.From))));
  // The day after the last one, but never past the latest date: a year of
  // five digits would sort before every date where dates are compared as text.
  int64_t nextDay = std::min(DateOf(period.To) + 1, DateOf(kUpperSentinelDate));
  // For a period ending 2014-03-11 02:30, nextDay is 2014-03-12 00:00.
  processor.SetMacro(kMacroFilterToNextDay, MacroDateTimeText(static_cast<double>(nextDay)));
  processor.SetMacro(kMacroConstant, kMacroConstantValue);
}

}  // namespace Quillomar
