/*
 * Wraps POSIX descriptors in TFileHandle, a move-only owner that closes its descriptor when it
 * dies. OpenForReading, OpenForWriting and OpenFolder take full paths, while OpenSubfolder and
 * OpenForAppendIn resolve a name against this handle's folder descriptor and refuse links through
 * O_NOFOLLOW. Opens for reading and appending check the file type on the descriptor itself. Raw
 * reads and writes loop over interruptions and partial transfers and return a TIOResult, while the
 * stream methods turn failures into EOSError naming the stored path.
 */
#include "platform/file_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

// Writes every byte through `put` (one call with the bytes still due and the
// count done so far), carrying on after interruptions and partial writes.
template <class TPut>
TIOResult WriteEvery(const void* data, size_t size, TPut put) noexcept {
  // result.Bytes is both the progress and the count handed back to put, so a positioned writer can
  // derive the next offset from it.
  TIOResult result;
  const auto* in = static_cast<const char*>(data);
  while (result.Bytes < size) {
    ssize_t wrote = put(in + result.Bytes, size - result.Bytes, result.Bytes);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      result.Error = errno;
      break;
    }
    // A write that moves zero bytes of a nonzero request would loop forever, so it ends the loop
    // as if the disk were full.
    if (wrote == 0) {
      result.Error = ENOSPC;
      break;
    }
    result.Bytes += static_cast<size_t>(wrote);
  }
  return result;
}

constexpr const char* kLinkReason = "it is a symbolic link, which is not followed here";

// Checking the open descriptor rather than the path means the verdict concerns the very file that
// was opened. A folder gets EISDIR so the message carries the system's text, and any other
// non-regular type gets EINVAL with the program's own reason.
void RequireRegularFile(int fd, const std::string& path) {
  struct stat info;
  if (::fstat(fd, &info) != 0) throw EOSError(errno, "Cannot open file", path);
  if (S_ISDIR(info.st_mode)) throw EOSError(EISDIR, "Cannot open file", path);
  if (!S_ISREG(info.st_mode))
    throw EOSError(EINVAL, "Cannot open file", path, "it is not a regular file");
}

}  // namespace

TFileHandle::~TFileHandle() {
  CloseQuietly();
}

TFileHandle::TFileHandle(TFileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

// Without the self-check, a self-move would close the descriptor and then take back -1, leaving
// the handle closed.
TFileHandle& TFileHandle::operator=(TFileHandle&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

TFileHandle TFileHandle::OpenForReading(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO with no writer return at once, and RequireRegularFile then
  // refuses it.
  TFileHandle file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC), path);
  if (!file.IsOpen()) throw EOSError(errno, "Cannot open file", path);
  RequireRegularFile(file.fd_, path);
  // Reads of a regular file never block; the flag only guarded the open.
  ::fcntl(file.fd_, F_SETFL, O_RDONLY);
  return file;
}

TFileHandle TFileHandle::OpenForWriting(const std::string& path, bool truncate, mode_t mode) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), mode);
  if (fd < 0) throw EOSError(errno, "Cannot create file", path);
  return TFileHandle(fd, path);
}

TFileHandle TFileHandle::OpenFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw EOSError(errno, "Cannot open folder", path);
  return TFileHandle(fd, path);
}

TFileHandle TFileHandle::OpenSubfolder(const std::string& name, mode_t mode) const {
  std::string path = JoinPath(path_, name);
  // An existing folder is fine, and any other failure shows in the open.
  ::mkdirat(fd_, name.c_str(), mode);
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return TFileHandle(fd, path);
  // A link fails the open as "not a folder"; say what it really is.
  int error = errno;
  struct stat info;
  if (error == ENOTDIR && ::fstatat(fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode))
    throw EOSError(ELOOP, "Cannot open folder", path, kLinkReason);
  throw EOSError(error, "Cannot open folder", path);
}

TFileHandle TFileHandle::OpenForAppendIn(const std::string& name, mode_t mode) const {
  std::string path = JoinPath(path_, name);
  // Non-blocking, so that a FIFO without a reader fails the open instead of hanging it.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // The loop allows up to three rounds for a file that is deleted between the exclusive create and
  // the plain reopen.
  for (int attempt = 1;; ++attempt) {
    // Creating exclusively tells a new file, whose mode is then set exactly,
    // from an existing one, whose mode is left to its owner.
    int fd = ::openat(fd_, name.c_str(), kFlags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      TFileHandle file(fd, path);
      // The mode given to openat is reduced by the umask; fchmod afterwards sets it exactly. For
      // example, 0640 under umask 077 ends up 0640, not 0600.
      file.SetMode(mode);
      ::fcntl(fd, F_SETFL, O_APPEND);
      return file;
    }
    if (errno != EEXIST) throw EOSError(errno, "Cannot create file", path);
    // The name exists, so it is reopened without O_CREAT. O_NOFOLLOW makes a link fail with ELOOP,
    // and O_NONBLOCK makes a FIFO with no reader fail with ENXIO.
    fd = ::openat(fd_, name.c_str(), kFlags);
    if (fd >= 0) {
      // The handle owns the descriptor before the type check, so a throw from RequireRegularFile
      // still closes it.
      TFileHandle file(fd, path);
      RequireRegularFile(fd, path);
      ::fcntl(fd, F_SETFL, O_APPEND);
      return file;
    }
    // Removed between the two opens: try again, a few times.
    if (errno == ENOENT && attempt < 3) continue;
    if (errno == ELOOP) throw EOSError(ELOOP, "Cannot open file", path, kLinkReason);
    throw EOSError(errno, "Cannot open file", path);
  }
}

void TFileHandle::SetMode(mode_t mode) {
  if (::fchmod(fd_, mode) != 0) throw EOSError(errno, "Cannot set the mode of file", path_);
}

uint64_t TFileHandle::Size() const {
  struct stat info;
  if (::fstat(fd_, &info) != 0) throw EOSError(errno, "Cannot get the size of file", path_);
  return static_cast<uint64_t>(info.st_size);
}

// Each pread starts at offset plus the bytes already in, and a zero-byte read means end of file.
// On a 10-byte file, ReadAt(buffer, 8, 7) returns 3 bytes with Error 0.
TIOResult TFileHandle::ReadAt(void* buffer, size_t size, uint64_t offset) const noexcept {
  TIOResult result;
  auto* out = static_cast<char*>(buffer);
  while (result.Bytes < size) {
    ssize_t got = ::pread(fd_, out + result.Bytes, size - result.Bytes,
                          static_cast<off_t>(offset + result.Bytes));
    if (got < 0) {
      if (errno == EINTR) continue;
      result.Error = errno;
      break;
    }
    if (got == 0) break;
    result.Bytes += static_cast<size_t>(got);
  }
  return result;
}

TIOResult TFileHandle::WriteAt(const void* data, size_t size, uint64_t offset) noexcept {
  // The offset advances by the bytes done, and the file pointer is left untouched.
  return WriteEvery(data, size, [&](const char* from, size_t count, size_t done) {
    return ::pwrite(fd_, from, count, static_cast<off_t>(offset + done));
  });
}

TIOResult TFileHandle::WriteCounted(const void* data, size_t size) noexcept {
  // The byte count is unused because write() advances the file pointer itself.
  return WriteEvery(data, size, [&](const char* from, size_t count, size_t) {
    return ::write(fd_, from, count);
  });
}

void TFileHandle::Write(const void* data, size_t size) {
  TIOResult result = WriteCounted(data, size);
  if (result.Error != 0) throw EOSError(result.Error, "Cannot write file", path_);
}

uint64_t TFileHandle::Seek(uint64_t offset) {
  off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (at < 0) throw EOSError(errno, "Cannot set the position in file", path_);
  return static_cast<uint64_t>(at);
}

uint64_t TFileHandle::Position() const {
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) throw EOSError(errno, "Cannot get the position in file", path_);
  return static_cast<uint64_t>(at);
}

void TFileHandle::Truncate(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    throw EOSError(errno, "Cannot set the size of file", path_);
}

void TFileHandle::Sync() {
  if (::fsync(fd_) != 0) throw EOSError(errno, "Cannot write file", path_);
}

void TFileHandle::AdviseSequential() const noexcept {
  if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// A failed fcntl, such as EPERM when the caller does not own the file, leaves the flags unchanged.
void TFileHandle::SkipAccessTimes() const noexcept {
  if (fd_ < 0) return;
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NOATIME);
}

void TFileHandle::Close() {
  if (fd_ < 0) return;
  int fd = std::exchange(fd_, -1);
  // fd_ is cleared before close, so the destructor never closes the descriptor a second time, even
  // after a throw. EINTR is not reported because the descriptor is released anyway.
  if (::close(fd) != 0 && errno != EINTR) throw EOSError(errno, "Cannot close file", path_);
}

void TFileHandle::CloseQuietly() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace Quillomar
