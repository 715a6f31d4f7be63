#pragma once

// Helpers shared by the tests of this folder: a scratch folder, files, the
// openssl command line and an isolated machine secret.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include "platform/files.h"

namespace Quillomar::Testing {

class TScratchFolder {
 public:
  TScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-crypto-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct TCommandResult {
  int ExitCode = -1;
  std::string Output;  // standard output and error together
};

// Runs a shell command line; the tests build the lines from their own paths.
inline TCommandResult RunCommand(const std::string& command) {
  TCommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.Output.append(buffer.data(), got);
  int status = ::pclose(pipe);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Points the machine secret at a file of the test's own for its lifetime.
class TMachineSecretOverride {
 public:
  explicit TMachineSecretOverride(const std::string& file) {
    if (const char* old = std::getenv("QUILLOMAR_MACHINE_SECRET")) old_ = old, hadOld_ = true;
    ::setenv("QUILLOMAR_MACHINE_SECRET", file.c_str(), 1);
  }
  ~TMachineSecretOverride() {
    if (hadOld_)
      ::setenv("QUILLOMAR_MACHINE_SECRET", old_.c_str(), 1);
    else
      ::unsetenv("QUILLOMAR_MACHINE_SECRET");
  }
  TMachineSecretOverride(const TMachineSecretOverride&) = delete;
  TMachineSecretOverride& operator=(const TMachineSecretOverride&) = delete;

 private:
  std::string old_;
  bool hadOld_ = false;
};

}  // namespace Quillomar::Testing
