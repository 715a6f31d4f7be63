/*
 * Converts file times to and from signed nanosecond counts since the Unix epoch, using stat, statx
 * and utimensat, and reports failures as EOSError naming the file.
 */
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <cerrno>

#include "platform/exception.h"

namespace Quillomar {
namespace {

// Division truncates toward zero, so negative inputs need the fix-up: -1 ns gives 0 s and -1 ns,
// which becomes -1 s and 999999999 ns, the form utimensat accepts.
struct timespec ToTimespec(int64_t nanoseconds) {
  struct timespec result;
  result.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
  result.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  if (result.tv_nsec < 0) {
    result.tv_nsec += 1000000000;
    --result.tv_sec;
  }
  return result;
}

}  // namespace

int64_t SystemTimeNs() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t LastWriteTimeNs(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) throw EOSError(errno, "Cannot read the time of file", path);
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

int64_t CreationTimeNs(const std::string& path) {
  struct statx info;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0)
    throw EOSError(errno, "Cannot read the time of file", path);
  // When the file system does not report a birth time, the mask lacks STATX_BTIME and the
  // last-write time is used. AT_SYMLINK_NOFOLLOW reads a link's own times, whereas LastWriteTimeNs
  // follows links through stat.
  const struct statx_timestamp& time =
      (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void SetLastWriteTimeNs(const std::string& path, int64_t nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time as it is; only the write time changes.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = ToTimespec(nanoseconds);
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw EOSError(errno, "Cannot set the time of file", path);
}

}  // namespace Quillomar
