#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/test_folder.h"

namespace Quillomar::Cli {

struct TCommandResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the built quillomar tool with a shell-quoted argument string;
// `environment` is put before it (say "QUILLOMAR_MACHINE_SECRET=/x").
inline TCommandResult RunCli(const std::string& arguments, const std::string& environment = {}) {
  char errPattern[] = "/tmp/qm-cli-err-XXXXXX";
  int errFd = mkstemp(errPattern);
  close(errFd);
  std::string command =
      environment + " " + std::string(QUILLOMAR_CLI) + " " + arguments + " 2>" + errPattern;
  TCommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.out.append(buffer.data(), got);
  int status = pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.err = ReadWholeFile(errPattern);
  std::remove(errPattern);
  return result;
}

}  // namespace Quillomar::Cli
