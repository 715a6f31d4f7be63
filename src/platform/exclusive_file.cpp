/*
 * Creates a file only when its name is free: the content is first written in full to a temporary
 * file beside it, then hard-linked to the wanted name, and the temporary name is removed either
 * way.
 */
#include "platform/exclusive_file.h"

#include <unistd.h>
#include <cerrno>

#include "platform/exception.h"
#include "platform/files.h"

namespace Quillomar {

bool CreateFileExclusively(const std::string& path, std::string_view content, mode_t mode) {
  std::string tempPath = WriteTemporaryBeside(path, content, mode);
  // link() never replaces an existing name, unlike rename().
  int error = ::link(tempPath.c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(tempPath.c_str());
  if (error == EEXIST) return false;
  if (error != 0) throw EOSError(error, "Cannot create file", path);
  return true;
}

}  // namespace Quillomar
