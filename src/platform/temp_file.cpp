/*
 * Picks the temporary folder and creates anonymous temporary files in it.
 */
#include "platform/temp_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar {

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? std::string(folder) : std::string("/tmp");
}

TFileHandle CreateUnlinkedTempFile(const std::string& folder, const std::string& prefix) {
  std::string pattern = JoinPath(folder, prefix + "XXXXXX");
  // mkostemp rewrites the six X's in place, so it needs a writable, null-terminated copy of the
  // pattern.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  TFileHandle file(::mkostemp(name.data(), O_CLOEXEC), name.data());
  if (!file.IsOpen()) throw EOSError(errno, "Cannot create a temporary file in", folder);
  // Unlinking right after creation leaves the open descriptor as the only reference to the data.
  if (::unlink(name.data()) != 0)
    throw EOSError(errno, "Cannot remove the name of temporary file", name.data());
  return file;
}

}  // namespace Quillomar
