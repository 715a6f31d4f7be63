#pragma once

#include <dirent.h>

namespace Quillomar {

// Owns an open file descriptor; -1 means empty. Closes it explicitly or at
// the end of its scope, after which it is empty again.
class TAutoHandle {
 public:
  explicit TAutoHandle(int fd = -1) : fd_(fd) {}
  ~TAutoHandle() { Close(); }
  TAutoHandle(TAutoHandle&& other) noexcept : fd_(other.Release()) {}
  TAutoHandle& operator=(TAutoHandle&& other) noexcept;
  TAutoHandle(const TAutoHandle&) = delete;
  TAutoHandle& operator=(const TAutoHandle&) = delete;

  int Get() const { return fd_; }
  bool Empty() const { return fd_ < 0; }
  // The errno of a failed close (0 when it succeeded or there was nothing to close).
  int Close();
  int Release();

 private:
  int fd_;
};

// Owns an open directory stream; null means empty.
class TAutoFindHandle {
 public:
  explicit TAutoFindHandle(DIR* dir = nullptr) : dir_(dir) {}
  ~TAutoFindHandle() { Close(); }
  TAutoFindHandle(const TAutoFindHandle&) = delete;
  TAutoFindHandle& operator=(const TAutoFindHandle&) = delete;

  DIR* Get() const { return dir_; }
  bool Empty() const { return dir_ == nullptr; }
  void Close();

 private:
  DIR* dir_;
};

}  // namespace Quillomar
