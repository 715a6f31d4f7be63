#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : fd_(fd) {}
  ~TFileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void WriteAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw EOSError(errno, "Cannot write file", path);
    }
    content.remove_prefix(static_cast<size_t>(written));
  }
}

void CloseChecked(TFileDescriptor& file, const std::string& path) {
  if (::close(file.Release()) != 0) throw EOSError(errno, "Cannot write file", path);
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) throw EOSError(errno, "Cannot open file", path);
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EOSError(errno, "Cannot read file", path);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  return content;
}

void WriteWholeFile(const std::string& path, std::string_view content, mode_t mode) {
  TFileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (file.Get() < 0) throw EOSError(errno, "Cannot create file", path);
  WriteAll(file.Get(), content, path);
  CloseChecked(file, path);
}

void WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode) {
  std::string folder = ExtractFileDir(path);
  std::string pattern =
      JoinPath(folder.empty() ? "." : folder, "." + ExtractFileName(path) + ".XXXXXX");
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  TFileDescriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.Get() < 0) throw EOSError(errno, "Cannot create file", path);
  std::string tempPath(temp.data());
  try {
    if (::fchmod(file.Get(), mode) != 0) throw EOSError(errno, "Cannot set the mode of file", path);
    WriteAll(file.Get(), content, path);
    if (::fsync(file.Get()) != 0) throw EOSError(errno, "Cannot write file", path);
    CloseChecked(file, path);
    RetryWhileBusy([&] {
      if (::rename(tempPath.c_str(), path.c_str()) != 0)
        throw EOSError(errno, "Cannot replace file", path);
    });
  } catch (...) {
    ::unlink(tempPath.c_str());
    throw;
  }
  // Make the rename itself durable.
  TFileDescriptor dir(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) ::fsync(dir.Get());
}

void CopyFile(const std::string& source, const std::string& target, std::optional<mode_t> mode) {
  TFileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) throw EOSError(errno, "Cannot open file", source);
  struct stat info;
  if (::fstat(in.Get(), &info) != 0) throw EOSError(errno, "Cannot read file", source);
  mode_t targetMode = mode.value_or(info.st_mode & 07777);
  TFileDescriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, targetMode));
  if (out.Get() < 0) throw EOSError(errno, "Cannot create file", target);
  // An existing target keeps its old mode through O_TRUNC.
  if (::fchmod(out.Get(), targetMode) != 0)
    throw EOSError(errno, "Cannot set the mode of file", target);
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(in.Get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw EOSError(errno, "Cannot read file", source);
    }
    if (got == 0) break;
    WriteAll(out.Get(), std::string_view(buffer, static_cast<size_t>(got)), target);
  }
  CloseChecked(out, target);
}

void RetryWhileBusy(const std::function<void()>& operation, const TBusyRetry& retry) {
  for (int attempt = 1;; ++attempt) {
    try {
      operation();
      return;
    } catch (const EOSError& error) {
      bool busy = error.ErrorCode() == EBUSY || error.ErrorCode() == ETXTBSY;
      if (!busy || attempt >= retry.attempts) throw;
    }
    if (retry.sleep)
      retry.sleep(retry.waitMs);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(retry.waitMs));
  }
}

}  // namespace Quillomar
