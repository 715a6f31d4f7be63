/*
 * Thin wrappers over open, write, mkdir and unlink that return errno instead of throwing, except
 * DeleteFile, which throws.
 */
#include "platform/raw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "platform/exception.h"

namespace Quillomar {
namespace {

int OpenWith(const std::string& path, int flags, mode_t mode, TAutoHandle& handle) {
  int fd = open(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  // The caller's handle is replaced only after a successful open, so on failure it keeps whatever
  // it held.
  handle = TAutoHandle(fd);
  return 0;
}

}  // namespace

int OpenForAppend(const std::string& path, mode_t mode, TAutoHandle& handle) {
  return OpenWith(path, O_WRONLY | O_APPEND | O_CREAT, mode, handle);
}

int CreateForWriting(const std::string& path, mode_t mode, TAutoHandle& handle) {
  return OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC, mode, handle);
}

int WriteAll(const TAutoHandle& handle, const void* data, size_t size, size_t& written) {
  written = 0;
  const char* bytes = static_cast<const char*>(data);
  while (written < size) {
    ssize_t count = write(handle.Get(), bytes + written, size - written);
    if (count < 0) {
      // An interrupted write is retried; other errors return with `written` counting the bytes
      // already written.
      if (errno == EINTR) continue;
      return errno;
    }
    // A zero-byte write with no error would loop forever, so it is reported as EIO.
    if (count == 0) return EIO;
    written += static_cast<size_t>(count);
  }
  return 0;
}

bool TryCreateDirectory(const std::string& path, mode_t mode) {
  return mkdir(path.c_str(), mode) == 0;
}

void DeleteFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) throw EOSError(errno, "Cannot delete file", path);
}

}  // namespace Quillomar
