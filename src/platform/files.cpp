#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/exception.h"
#include "platform/file_handle.h"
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

void KeepOwner(int fd, const TFileOwner& owner, const std::string& path) {
  struct stat info;
  if (::fstat(fd, &info) != 0) throw EOSError(errno, "Cannot write file", path);
  if (info.st_uid == owner.User && info.st_gid == owner.Group) return;
  if (::fchown(fd, owner.User, owner.Group) != 0)
    throw EOSError(errno, "Cannot keep the owner and group of file", path);
}

}  // namespace

std::string ReadWholeFile(const std::string& path, uint64_t limit) {
  TFileHandle file = TFileHandle::OpenForReading(path);
  auto tooLarge = [&] {
    return EOSError(EFBIG, "Cannot read file", path,
                    "it is larger than the limit of " + std::to_string(limit) + " bytes");
  };
  if (file.Size() > limit) throw tooLarge();
  std::string content;
  char buffer[65536];
  // The size can grow while we read (a file still being written, a /proc file).
  for (;;) {
    TIOResult got = file.ReadAt(buffer, sizeof buffer, content.size());
    if (got.Error != 0) throw EOSError(got.Error, "Cannot read file", path);
    if (got.Bytes == 0) break;
    if (content.size() + got.Bytes > limit) throw tooLarge();
    content.append(buffer, got.Bytes);
  }
  return content;
}

void WriteWholeFile(const std::string& path, std::string_view content, mode_t mode) {
  TFileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (file.Get() < 0) throw EOSError(errno, "Cannot create file", path);
  WriteAll(file.Get(), content, path);
  CloseChecked(file, path);
}

std::optional<TFileOwner> RegularFileOwner(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return TFileOwner{info.st_uid, info.st_gid};
}

void WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                         std::optional<TFileOwner> owner) {
  std::string folder = ExtractFileDir(path);
  std::string pattern =
      JoinPath(folder.empty() ? "." : folder, "." + ExtractFileName(path) + ".XXXXXX");
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  TFileDescriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.Get() < 0) throw EOSError(errno, "Cannot create file", path);
  std::string tempPath(temp.data());
  try {
    if (owner) KeepOwner(file.Get(), *owner, path);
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
    SleepMs(retry.waitMs);
  }
}

}  // namespace Quillomar
