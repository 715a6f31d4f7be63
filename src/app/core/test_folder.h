#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace Quillomar {

// A fresh folder under /tmp for one test, removed with everything in it.
class TTestFolder {
 public:
  TTestFolder() {
    char pattern[] = "/tmp/qm-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TTestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace Quillomar
