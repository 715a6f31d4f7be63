/*
 * Handles a read the window does not already hold. It checks the arguments, picks a full window
 * for forward reads or a small block for jumps, and reads at the requested offset.
 */
#include "container/read_window.h"

#include <algorithm>
#include <cstring>

#include "platform/exception.h"

namespace Quillomar {

const uint8_t* TReadWindow::Refill(const TFileHandle& file, uint64_t fileSize, size_t size,
                                   uint64_t offset, const TReadWindowTexts& texts) {
  if (size > kSize || offset > static_cast<uint64_t>(INT64_MAX))
    throw Exception(texts.WrongArguments);
  if (size > fileSize || offset > fileSize - size) throw Exception(texts.PastEnd);
  if (size == 0) return buffer_.get();
  // For a window at offset 0 holding 131072 bytes, offset 200000 counts as forward, so a full
  // window is read. Offset 0 after a window at 1000000 is a jump, which reads max(size, 128)
  // bytes.
  bool forward = offset_ == kEmpty || (offset >= offset_ && offset - offset_ <= length_ + kSize);
  size_t wanted = forward ? kSize : std::max(size, kJumpBlock);
  size_t length = static_cast<size_t>(std::min<uint64_t>(wanted, fileSize - offset));
  // The window is cleared before reading, so a failed read leaves no stale contents marked as
  // valid.
  Invalidate();
  TIOResult result = file.ReadAt(buffer_.get(), length, offset);
  if (result.Error != 0)
    throw EOSError(result.Error, std::string(texts.ReadFailed) + " Cannot read", file.Path());
  // A short read that still covers the requested bytes is kept; only one that ends before them is
  // refused.
  if (result.Bytes < size) throw Exception(texts.PastEnd);
  offset_ = offset;
  length_ = result.Bytes;
  return buffer_.get();
}

}  // namespace Quillomar
