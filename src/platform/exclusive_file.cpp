#include "platform/exclusive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar {

bool CreateFileExclusively(const std::string& path, std::string_view content, mode_t mode) {
  std::string folder = ExtractFileDir(path);
  std::string pattern =
      JoinPath(folder.empty() ? "." : folder, "." + ExtractFileName(path) + ".XXXXXX");
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw EOSError(errno, "Cannot create file", path);
  std::string tempPath(temp.data());
  auto fail = [&](int error, const char* action) {
    if (fd >= 0) ::close(fd);
    ::unlink(tempPath.c_str());
    throw EOSError(error, action, path);
  };
  if (::fchmod(fd, mode) != 0) fail(errno, "Cannot set the mode of file");
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(errno, "Cannot write file");
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
  if (::fsync(fd) != 0) fail(errno, "Cannot write file");
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) fail(errno, "Cannot write file");
  // link() never replaces an existing name, unlike rename().
  if (::link(tempPath.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(tempPath.c_str());
    if (error == EEXIST) return false;
    throw EOSError(error, "Cannot create file", path);
  }
  ::unlink(tempPath.c_str());
  return true;
}

}  // namespace Quillomar
