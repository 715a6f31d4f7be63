#pragma once

#include <cstdint>
#include <ctime>

namespace Quillomar {

// Bounds that stand for "no lower bound" and "no upper bound" of an export's
// period: 1 January 1900 and 31 December 9999.
inline constexpr double kLowerSentinelDate = 2.0;
inline constexpr double kUpperSentinelDate = 2958465.0;

// Time-zone bias in minutes in the convention UTC = local time + bias (a site
// at UTC+3 has -180), daylight time included; at a given moment and now.
int32_t BiasAt(time_t moment);
int32_t CurrentBias();

// Conversions by a bias in minutes; a value whose calendar date is on or
// before the lower sentinel's, or on or after the upper sentinel's, is
// returned unchanged.
double LocalToUTC(double value, int32_t bias);
double UTCToLocal(double value, int32_t bias);
// The same with the current bias.
double LocalToUTC(double value);
double UTCToLocal(double value);

// The current local time converted to UTC: the ExportDate of a new export.
double CurrentExportDate();

}  // namespace Quillomar
