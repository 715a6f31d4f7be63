/*
 * Starts a program with posix_spawn and no shell, reading from /dev/null, with stdout and stderr
 * both sent to /dev/null, optionally in another folder. Reap records the wait status once. WaitFor
 * waits on a pidfd when one was opened and otherwise polls every 2 ms; ExitCode then decodes the
 * recorded status. Close kills and reaps a process still running. Moves hand over pid and pidfd
 * and leave -1 in the source, so only one object ever kills or closes them. FindProgramOnPath
 * searches the absolute PATH entries for an executable regular file.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/exception.h"
#include "platform/paths.h"

extern char** environ;

namespace Quillomar {
namespace {

// Destroys the file actions on every exit from Start, including the throws.
class TSpawnActions {
 public:
  TSpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

TChildProcess::TChildProcess(TChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      ended_(other.ended_),
      status_(other.status_) {}

TChildProcess& TChildProcess::operator=(TChildProcess&& other) noexcept {
  if (this != &other) {
    // Closes first, so a process this object already owns is killed and reaped before it is
    // replaced.
    Close();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    ended_ = other.ended_;
    status_ = other.status_;
  }
  return *this;
}

TChildProcess TChildProcess::Start(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::string& folder) {
  TSpawnActions actions;
  int error =
      posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0)
    error =
        posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (error == 0)
    error = posix_spawn_file_actions_adddup2(actions.Get(), STDOUT_FILENO, STDERR_FILENO);
  if (error == 0 && !folder.empty())
    error = posix_spawn_file_actions_addchdir_np(actions.Get(), folder.c_str());
  if (error != 0) throw EOSError(error, "Cannot start program", program);

  std::vector<char*> argv;
  // argv points into `arguments`, which must stay alive until posix_spawn returns. The list ends
  // with the null entry posix_spawn requires.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  TChildProcess process;
  error = posix_spawn(&process.pid_, program.c_str(), actions.Get(), nullptr, argv.data(), environ);
  if (error != 0) {
    // Resetting pid_ keeps the destructor of `process` from killing or waiting on whatever
    // posix_spawn left in it.
    process.pid_ = -1;
    throw EOSError(error, "Cannot start program", program);
  }
  // Without pidfd support the wait falls back to polling.
  process.pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, process.pid_, 0));
  return process;
}

bool TChildProcess::Reap(bool block) {
  // The status is read only once. A process that has already been reaped, or was never started,
  // counts as ended without another waitpid.
  if (ended_ || pid_ <= 0) return true;
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == pid_) {
    ended_ = true;
    status_ = status;
    return true;
  }
  // With WNOHANG and a child still running, waitpid returns 0, which falls through to false rather
  // than throwing.
  if (result < 0) throw EOSError(errno, "Cannot read the state of process", std::to_string(pid_));
  return false;
}

bool TChildProcess::WaitFor(unsigned milliseconds) {
  if (Reap(false)) return true;
  // The pidfd becomes readable when the process exits. The poll result is not checked because Reap
  // decides either way; on a timeout it simply returns false.
  if (pidfd_ >= 0) {
    struct pollfd item {
      pidfd_, POLLIN, 0
    };
    int ready;
    do {
      ready = poll(&item, 1, static_cast<int>(milliseconds));
    } while (ready < 0 && errno == EINTR);
    return Reap(false);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (Reap(false)) return true;
  }
  return false;
}

int TChildProcess::ExitCode() const {
  if (!ended_) throw Exception("The process has not ended");
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  // For example, SIGKILL (9) gives 137.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

void TChildProcess::Close() {
  if (pid_ > 0 && !ended_) {
    // After SIGKILL the blocking Reap returns promptly. Its errors are swallowed so that Close can
    // run safely from the destructor.
    kill(pid_, SIGKILL);
    try {
      Reap(true);
    } catch (const Exception&) {
    }
  }
  if (pidfd_ >= 0) close(std::exchange(pidfd_, -1));
  pid_ = -1;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindProgramOnPath(const std::string& name) {
  const char* path = getenv("PATH");
  if (path == nullptr) return {};
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    // Only absolute entries are tried; an empty or relative entry would depend on the current
    // folder.
    if (!folder.empty() && folder.front() == kPathSeparator) {
      std::string candidate = JoinPath(folder, name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    // npos means the entry just tried was the last one.
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace Quillomar
