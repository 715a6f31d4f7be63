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

// Runs a command line (a program, possibly behind a shell prefix) with a
// shell-quoted argument string.
inline TCommandResult RunCommand(const std::string& program, const std::string& arguments) {
  char errPattern[] = "/tmp/qm-cli-err-XXXXXX";
  int errFd = mkstemp(errPattern);
  close(errFd);
  std::string command = program + " " + arguments + " 2>" + errPattern;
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

// Runs the built quillomar tool with a shell-quoted argument string; `prefix`
// goes before it (environment settings such as "QUILLOMAR_MACHINE_SECRET=/x",
// or a wrapper such as "timeout 20").
inline TCommandResult RunCli(const std::string& arguments, const std::string& prefix = {}) {
  return RunCommand(prefix + " " + QUILLOMAR_CLI, arguments);
}

// The same, killed after `seconds`: a command that hangs fails its test (exit
// code 137) instead of stopping the run.
inline TCommandResult RunCliWithin(int seconds, const std::string& arguments) {
  return RunCli(arguments, "timeout -s KILL " + std::to_string(seconds));
}

}  // namespace Quillomar::Cli
