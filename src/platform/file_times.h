#pragma once

#include <cstdint>
#include <string>

namespace Quillomar {

// The current system time in nanoseconds since the Unix epoch, UTC.
int64_t SystemTimeNs();

// Last-write time of a file (nanoseconds since the Unix epoch); EOSError
// naming the file on failure.
int64_t LastWriteTimeNs(const std::string& path);
void SetLastWriteTimeNs(const std::string& path, int64_t nanoseconds);
// Creation time of a file where the file system records one, otherwise its
// last-write time; EOSError naming the file on failure.
int64_t CreationTimeNs(const std::string& path);

}  // namespace Quillomar
