#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace Quillomar {

// Outcome of a raw read or write: the bytes moved, and errno when the call
// failed (0 otherwise). Only callers that must keep going after a failure and
// report it in their own words use these forms (row lists, the log file);
// everything else raises EOSError naming the file.
struct TIOResult {
  size_t Bytes = 0;
  int Error = 0;
};

// The one owner of an open file or folder descriptor, closed when the object
// dies. Reads are positioned (pread), so a shared handle has no file pointer
// to race on; writes go through the file pointer, as a stream writer needs.
class TFileHandle {
 public:
  TFileHandle() = default;
  TFileHandle(int descriptor, std::string path) : fd_(descriptor), path_(std::move(path)) {}
  ~TFileHandle();
  TFileHandle(TFileHandle&& other) noexcept;
  TFileHandle& operator=(TFileHandle&& other) noexcept;
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;

  // An existing regular file, read-only. The open never blocks, so a FIFO or
  // a device named by outside input fails at once instead of hanging.
  static TFileHandle OpenForReading(const std::string& path);
  // Read-write, created with `mode` (less the umask) when missing; `truncate`
  // empties an existing file.
  static TFileHandle OpenForWriting(const std::string& path, bool truncate, mode_t mode = 0644);
  // An existing folder, for the opens inside it below and for Sync.
  static TFileHandle OpenFolder(const std::string& path);

  // Opens the folder `name` inside this folder, first creating it with
  // `mode` (less the umask) when missing. A link in its place is refused
  // with ELOOP instead of being followed.
  TFileHandle OpenSubfolder(const std::string& name, mode_t mode) const;
  // Opens the file `name` inside this folder for appending, creating it with
  // exactly `mode` (the umask does not apply) when missing. A link in its
  // place is refused with ELOOP, anything but a regular file with EINVAL;
  // neither is ever written to, and the open never blocks.
  TFileHandle OpenForAppendIn(const std::string& name, mode_t mode) const;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }

  uint64_t Size() const;
  void SetMode(mode_t mode);

  // Reads until `size` bytes are in or the file ends; a short count means the end.
  TIOResult ReadAt(void* buffer, size_t size, uint64_t offset) const noexcept;
  // Writes all bytes at the offset, or stops at the first failure.
  TIOResult WriteAt(const void* data, size_t size, uint64_t offset) noexcept;
  // Writes all bytes at the file pointer, or stops at the first failure.
  TIOResult WriteCounted(const void* data, size_t size) noexcept;

  // Stream writing at the file pointer.
  void Write(const void* data, size_t size);
  uint64_t Seek(uint64_t offset);
  uint64_t Position() const;
  void Truncate(uint64_t size);
  // Waits until the content (or, for a folder, its entries) is on the disk.
  void Sync();

  // Tells the kernel the file will be read front to back.
  void AdviseSequential() const noexcept;
  // Reads stop updating the file's access time, which costs a clock read and
  // a check per read call; quietly kept as is where the owner forbids it.
  void SkipAccessTimes() const noexcept;

  // Closes and reports a failed close (lost write-back) as EOSError.
  void Close();

 private:
  void CloseQuietly() noexcept;

  int fd_ = -1;
  std::string path_;
};

}  // namespace Quillomar
