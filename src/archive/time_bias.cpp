#include "archive/time_bias.h"

#include "platform/date_time.h"
#include "platform/local_time.h"

namespace Quillomar {
namespace {

bool IsSentinelDay(double value) {
  int64_t day = DateOf(value);
  return day <= DateOf(kLowerSentinelDate) || day >= DateOf(kUpperSentinelDate);
}

}  // namespace

int32_t BiasAt(time_t moment) {
  return -LocalOffsetAt(moment) / 60;
}

int32_t CurrentBias() {
  return BiasAt(time(nullptr));
}

double LocalToUTC(double value, int32_t bias) {
  return IsSentinelDay(value) ? value : value + bias / 1440.0;
}

double UTCToLocal(double value, int32_t bias) {
  return IsSentinelDay(value) ? value : value - bias / 1440.0;
}

double LocalToUTC(double value) {
  return LocalToUTC(value, CurrentBias());
}

double UTCToLocal(double value) {
  return UTCToLocal(value, CurrentBias());
}

double CurrentExportDate() {
  return LocalToUTC(NowLocal());
}

}  // namespace Quillomar
