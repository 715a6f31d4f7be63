#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Quillomar {

// One entry of a remote folder listing.
struct TRemoteEntry {
  std::string Name;
  bool IsDirectory = false;
  uint64_t Size = 0;
  // Modification time in milliseconds since 1970-01-01 UTC as the listing
  // tells it: exact from MLSD, to the minute or the day from LIST.
  int64_t ModifiedMs = 0;
};

// A line of an MLSD listing ("fact=value;...; name"); nothing for a line
// that is not one. The current and parent folder entries come back as directories.
std::optional<TRemoteEntry> ParseMlsdLine(std::string_view line);

// A line of a LIST listing in the Unix style ("-rw-r--r-- 1 user group 12
// Dec 13 03:10 name") or the DOS style ("12-13-26 03:10AM 12 name"); nothing
// for a line that is neither (such as "total 12"). A Unix date without a
// year is taken in the year that puts it at most a day after `nowMs`.
std::optional<TRemoteEntry> ParseListLine(std::string_view line, int64_t nowMs);

// Whether a listed name may be used as a local file name and in a command:
// not empty, no '/', '\\', "..", or control character.
bool IsSafeRemoteName(std::string_view name);

// The name with control characters shown as \xNN, for log lines.
std::string PrintableName(std::string_view name);

}  // namespace Quillomar
