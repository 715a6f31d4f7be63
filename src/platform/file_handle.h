#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace Quillomar {

// Outcome of a raw read or write: the bytes moved, and errno when the call
// failed (0 otherwise). Callers that must report failures in their own words
// use these; the throwing forms raise EOSError naming the file.
struct TIOResult {
  size_t Bytes = 0;
  int Error = 0;
};

// One open file descriptor, closed when the object dies. Reads are positioned
// (pread), so a shared handle has no file pointer to race on; writes go
// through the file pointer, as a stream writer needs.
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
  // Read-write, created when missing; `truncate` empties an existing file.
  static TFileHandle OpenForWriting(const std::string& path, bool truncate);

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  const std::string& Path() const { return path_; }

  uint64_t Size() const;

  // Reads until `size` bytes are in or the file ends; a short count means the end.
  TIOResult ReadAt(void* buffer, size_t size, uint64_t offset) const noexcept;
  // Writes all bytes at the offset, or stops at the first failure.
  TIOResult WriteAt(const void* data, size_t size, uint64_t offset) noexcept;

  // Stream writing at the file pointer.
  void Write(const void* data, size_t size);
  uint64_t Seek(uint64_t offset);
  uint64_t Position() const;
  void Truncate(uint64_t size);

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
