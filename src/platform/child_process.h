#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace Quillomar {

// A program started directly (no shell), so that no argument can change the
// command. Owns the process: one still running when the owner is closed or
// goes out of scope is killed and reaped.
class TChildProcess {
 public:
  TChildProcess() = default;
  ~TChildProcess() { Close(); }
  TChildProcess(TChildProcess&& other) noexcept;
  TChildProcess& operator=(TChildProcess&& other) noexcept;
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Starts `program` with `arguments` (the first being the name the program
  // sees as its own) in `folder`, with no input and its output discarded.
  // EOSError naming the program when it cannot be started.
  static TChildProcess Start(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& folder);

  // Waits at most `milliseconds`; true once the process has ended.
  bool WaitFor(unsigned milliseconds);
  // Exit code of the ended process; 128 + the signal's number when a signal ended it.
  int ExitCode() const;
  bool Running() const { return pid_ > 0 && !ended_; }
  void Close();

 private:
  bool Reap(bool block);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// Full path of an executable file of that name in an absolute folder on PATH;
// empty when none. Empty and relative entries are skipped: they name another
// folder wherever the caller or its child runs.
std::string FindProgramOnPath(const std::string& name);
bool IsExecutableFile(const std::string& path);

}  // namespace Quillomar
