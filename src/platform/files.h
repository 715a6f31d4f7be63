#pragma once

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Quillomar {

// Whole-file operations; each raises EOSError naming the file on failure.

// The generous size limit of the small files read whole: configuration,
// keys, meta configurations, signature files, the machine secret.
inline constexpr uint64_t kSmallFileLimit = 16 * 1024 * 1024;

// Reads a regular file whole (see TFileHandle::OpenForReading); a file larger
// than `limit` fails, naming the limit, before it fills memory.
std::string ReadWholeFile(const std::string& path, uint64_t limit = kSmallFileLimit);

// Plain create-or-truncate write of the whole content.
void WriteWholeFile(const std::string& path, std::string_view content, mode_t mode = 0644);

// Owner and group of a file.
struct TFileOwner {
  uid_t User;
  gid_t Group;
};

// The owner and group of the regular file at `path`; nothing when there is
// none there (a symbolic link is not followed).
std::optional<TFileOwner> RegularFileOwner(const std::string& path);

// Writes `content` to a new hidden file beside `path` ("." + name + random
// suffix) with `mode` (and `owner`), synced and closed, and returns its name:
// the first half of an atomic write. Failures name `path` and leave nothing.
std::string WriteTemporaryBeside(const std::string& path, std::string_view content, mode_t mode,
                                 std::optional<TFileOwner> owner = {});

// Writes through a temporary file in the same folder, fsync and rename, so that
// readers and crashes only ever see the old or the new content; a symbolic
// link at `path` is replaced, never followed. With `owner`, the new file gets
// that owner and group (so a file rewritten by root keeps its account), or
// the write fails.
void WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                         std::optional<TFileOwner> owner = {});

// Copies a regular file; the target gets `mode`, or the source's mode when none is given.
void CopyFile(const std::string& source, const std::string& target,
              std::optional<mode_t> mode = {});

// Removes a file.
void DeleteFile(const std::string& path);

// Renames a file within its file system, replacing a file of that name at
// `to`; EOSError names `from`.
void MoveFileReplacing(const std::string& from, const std::string& to);
// The same, but an existing `to` makes it fail (EEXIST) and stays as it was.
void MoveFileNoReplace(const std::string& from, const std::string& to);

// Runs an operation again while it fails with an errno that means "busy"
// (EBUSY, ETXTBSY): at most `attempts` runs, sleeping `waitMs` between them.
// Any other failure, and the last busy one, passes through.
struct TBusyRetry {
  int attempts = 11;
  unsigned waitMs = 1000;
};
void RetryWhileBusy(const std::function<void()>& operation, const TBusyRetry& retry = {});

}  // namespace Quillomar
