/*
 * Reads the local UTC offset from the C library and builds current day numbers from the real-time
 * clock.
 */
#include "platform/local_time.h"

#include <cerrno>

#include "platform/date_time.h"
#include "platform/exception.h"

namespace Quillomar {

int32_t LocalOffsetAt(time_t moment) {
  struct tm local;
  // Cleared first so that a failure which sets no errno is reported as EOVERFLOW instead.
  errno = 0;
  if (localtime_r(&moment, &local) == nullptr)
    throw EOSError(errno ? errno : EOVERFLOW, "Cannot read the time zone", "localtime");
  return static_cast<int32_t>(local.tm_gmtoff);
}

double NowUTC() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return UnixToDateTime(now.tv_sec, now.tv_nsec);
}

double NowLocal() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return UnixToDateTime(now.tv_sec + LocalOffsetAt(now.tv_sec), now.tv_nsec);
}

}  // namespace Quillomar
