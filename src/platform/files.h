#pragma once

#include <sys/types.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Quillomar {

std::string ReadWholeFile(const std::string& path);

// Plain create-or-truncate write of the whole content.
void WriteWholeFile(const std::string& path, std::string_view content, mode_t mode = 0644);

// Writes through a temporary file in the same folder, fsync and rename, so that
// readers and crashes only ever see the old or the new content.
void WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode);

// Copies a file; the target gets `mode`, or the source's mode when none is given.
void CopyFile(const std::string& source, const std::string& target,
              std::optional<mode_t> mode = {});

// Runs an operation again while it fails with an errno that means "busy"
// (EBUSY, ETXTBSY): at most `attempts` runs, sleeping `waitMs` between them.
// Any other failure, and the last busy one, passes through.
struct TBusyRetry {
  int attempts = 11;
  unsigned waitMs = 1000;
  std::function<void(unsigned)> sleep;  // empty: really sleep
};
void RetryWhileBusy(const std::function<void()>& operation, const TBusyRetry& retry = {});

}  // namespace Quillomar
