#pragma once

#include <cstdint>
#include <ctime>

namespace Quillomar {

// Offset of local time from UTC at the given moment, in seconds east of
// Greenwich (tm_gmtoff), daylight time included; EOSError when the time zone
// cannot be read.
int32_t LocalOffsetAt(time_t moment);

// The current moment as a day number, in UTC and in local time.
double NowUTC();
double NowLocal();

}  // namespace Quillomar
