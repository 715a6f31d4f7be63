#pragma once

#include <dirent.h>

namespace Quillomar {

// Owns an open directory stream; null means empty. File and folder
// descriptors are owned by TFileHandle (platform/file_handle.h).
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
