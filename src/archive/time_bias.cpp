#include "archive/time_bias.h"

#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/local_time.h"

namespace Quillomar {
namespace {

// Whole seconds and the nanoseconds left over of the wall clock, read once.
struct TNow {
  time_t Seconds;
  int64_t Nanoseconds;
};
TNow Now() {
  int64_t micros = TEnv::Current().WallMicros();
  int64_t seconds = micros >= 0 ? micros / 1000000 : -((-micros + 999999) / 1000000);
  return {static_cast<time_t>(seconds), (micros - seconds * 1000000) * 1000};
}

bool IsSentinelDay(double value) {
  int64_t day = DateOf(value);
  return day <= DateOf(kLowerSentinelDate) || day >= DateOf(kUpperSentinelDate);
}

}  // namespace

int32_t BiasAt(time_t moment) {
  return -LocalOffsetAt(moment) / 60;
}

int32_t CurrentBias() {
  return BiasAt(Now().Seconds);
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
  // Local time and bias of one and the same moment, also when the zone
  // changes to or from daylight time in between.
  TNow now = Now();
  int32_t bias = BiasAt(now.Seconds);
  return LocalToUTC(UnixToDateTime(now.Seconds - int64_t{bias} * 60, now.Nanoseconds), bias);
}

}  // namespace Quillomar
