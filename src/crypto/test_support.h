#pragma once

// Helpers shared by the tests of this folder: a scratch folder, files, the
// openssl command line and an isolated machine secret.

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/files.h"
#include "platform/test_folder.h"

namespace Quillomar::Testing {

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
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.Output.append(buffer.data(), got);
  int status = ::pclose(pipe);
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string Quote(const std::string& text) {
  return "'" + text + "'";
}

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
