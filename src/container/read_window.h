#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/file_handle.h"

namespace Quillomar {

// The failure texts of one reader's positioned reads.
struct TReadWindowTexts {
  const char* WrongArguments;
  const char* PastEnd;
  const char* ReadFailed;
};

// Positioned reads of a file through one 128 KiB buffer. Reads that continue
// forward are served from the buffer, refilled a whole window at a time; a
// jump elsewhere fetches only a small block, so random access does not pay
// for a full window per row.
class TReadWindow {
 public:
  static constexpr size_t kSize = 131072;
  static constexpr size_t kJumpBlock = 128;

  TReadWindow() : buffer_(std::make_unique<uint8_t[]>(kSize)) {}

  // Copies `size` bytes (at most kSize) from `offset`; the file holds
  // `fileSize` bytes. Raises the texts' messages on bad arguments or a read
  // past the end, and EOSError on a failed read.
  void Read(const TFileHandle& file, uint64_t fileSize, size_t size, void* destination,
            uint64_t offset, const TReadWindowTexts& texts) {
    std::memcpy(destination, Peek(file, fileSize, size, offset, texts), size);
  }

  // The same checks and refills as Read, but returns where the bytes lie in
  // the window instead of copying them; valid until the next call.
  const uint8_t* Peek(const TFileHandle& file, uint64_t fileSize, size_t size, uint64_t offset,
                      const TReadWindowTexts& texts) {
    if (const uint8_t* held = Held(size, offset)) return held;
    return Refill(file, fileSize, size, offset, texts);
  }

  // Where the bytes lie when the window already holds all of them, else
  // nullptr. Consecutive reads land here: no checks beyond the window's own
  // bounds are needed, since the window never extends past the file.
  const uint8_t* Held(size_t size, uint64_t offset) const {
    if (offset - offset_ < length_ && size <= length_ - (offset - offset_))
      return buffer_.get() + (offset - offset_);
    return nullptr;
  }

  // How many bytes from `offset` on the window holds (0 when it does not
  // hold `offset`); lets a scanner walk the window without a call per record.
  size_t AvailableAt(uint64_t offset) const {
    return offset - offset_ < length_ ? length_ - static_cast<size_t>(offset - offset_) : 0;
  }

  // Forget the contents (the file changed).
  void Invalidate() {
    offset_ = kEmpty;
    length_ = 0;
  }
  bool Empty() const { return offset_ == kEmpty; }

  // The buffer itself, for owners that also collect data in it.
  uint8_t* Buffer() { return buffer_.get(); }

 private:
  static constexpr uint64_t kEmpty = UINT64_MAX;

  const uint8_t* Refill(const TFileHandle& file, uint64_t fileSize, size_t size, uint64_t offset,
                        const TReadWindowTexts& texts);

  std::unique_ptr<uint8_t[]> buffer_;
  uint64_t offset_ = kEmpty;
  size_t length_ = 0;
};

}  // namespace Quillomar
