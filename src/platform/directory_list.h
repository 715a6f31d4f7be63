#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Quillomar {

struct TDirectoryEntry {
  std::string Name;
  bool IsDirectory = false;
  int64_t LastWriteNs = 0;  // nanoseconds since the Unix epoch, UTC
};

// The entries of a folder in the order the system returns them, without "."
// and "..". False when the folder cannot be searched (missing, unreadable,
// not a folder). Symbolic links are described as themselves, never followed;
// an entry that vanishes during the search is left out.
bool ListDirectory(const std::string& folder, std::vector<TDirectoryEntry>& entries);

}  // namespace Quillomar
