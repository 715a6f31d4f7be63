#include "platform/auto_handle.h"

#include <unistd.h>
#include <cerrno>
#include <utility>

namespace Quillomar {

TAutoHandle& TAutoHandle::operator=(TAutoHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int TAutoHandle::Close() {
  if (fd_ < 0) return 0;
  // The descriptor is gone after close even when it reports an error.
  int result = close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
  return result == EINTR ? 0 : result;
}

int TAutoHandle::Release() {
  return std::exchange(fd_, -1);
}

void TAutoFindHandle::Close() {
  if (dir_ != nullptr) closedir(std::exchange(dir_, nullptr));
}

}  // namespace Quillomar
