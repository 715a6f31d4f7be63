#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "container/export_format.h"
#include "container/oracle_number.h"

namespace Quillomar {

// One row record in a single heap block: kind (1 byte), payload length
// (2 bytes), payload. Writers reset it per row and append values; readers copy
// a record in and read the values in field order.
class TRowDataHandler {
 public:
  // `capacity` counts the whole record, header included.
  explicit TRowDataHandler(size_t capacity);
  virtual ~TRowDataHandler() = default;
  TRowDataHandler(const TRowDataHandler&) = delete;
  TRowDataHandler& operator=(const TRowDataHandler&) = delete;

  // Payload position and length 0; the kind stays.
  void Reset() {
    position_ = 0;
    SetPayloadLength(0);
  }
  void SetKind(uint8_t kind) { block_[0] = kind; }
  uint8_t Kind() const { return block_[0]; }

  // Each append checks the room first: a value that does not fit (in the
  // block, or in the 16-bit payload length) raises and writes nothing.
  // The appends are inline: a writer calls them once per value of millions
  // of rows.
  void WriteText(std::string_view text) {
    if (text.size() > kMaxPayloadLength) ThrowTooLong(text.size(), "Text", kMaxPayloadLength);
    CheckRoom(2 + text.size(), "a text value");
    uint16_t length = static_cast<uint16_t>(text.size());
    uint8_t* at = Payload() + position_;
    std::memcpy(at, &length, 2);
    if (!text.empty()) std::memcpy(at + 2, text.data(), text.size());
    Appended(2 + text.size());
  }
  // `number` starts with its length byte (0 to 21).
  void WriteNumber(const uint8_t* number) {
    size_t size = 1u + number[0];
    if (number[0] > kMaxNumberLength) ThrowBadNumber(number[0]);
    CheckRoom(size, "a number value");
    std::memcpy(Payload() + position_, number, size);
    Appended(size);
  }
  void WriteNumber(const TOraNumber& number) {
    size_t size = 1u + number[0];
    if (number[0] > kMaxNumberLength) ThrowBadNumber(number[0]);
    CheckRoom(size, "a number value");
    // Copying the whole array is one fixed-size move; bytes past the value
    // are overwritten by the next one or lie beyond the payload.
    if (room_ - position_ >= sizeof number)
      std::memcpy(Payload() + position_, number.data(), sizeof number);
    else
      std::memcpy(Payload() + position_, number.data(), size);
    Appended(size);
  }
  void WriteDateTime(double value) {
    CheckRoom(sizeof value, "a date-time value");
    std::memcpy(Payload() + position_, &value, sizeof value);
    Appended(sizeof value);
  }
  // `block` starts with its 16-bit length, the bytes follow.
  void WriteBytes(const void* block) {
    uint16_t length;
    std::memcpy(&length, block, 2);
    WriteBytes(static_cast<const uint8_t*>(block) + 2, length);
  }
  void WriteBytes(const void* data, size_t size) {
    if (size > kMaxBinaryLength) ThrowTooLong(size, "Binary", kMaxBinaryLength);
    CheckRoom(2 + size, "a binary value");
    uint16_t length = static_cast<uint16_t>(size);
    uint8_t* at = Payload() + position_;
    std::memcpy(at, &length, 2);
    if (size > 0) std::memcpy(at + 2, data, size);
    Appended(2 + size);
  }

  // Each read checks that the value lies within the payload before touching
  // it; one that does not raises "Row position overflow!".
  std::string ReadText();
  std::string_view ReadTextView();
  // NULL comes back with first byte 255.
  TOraNumber ReadNumber();
  double ReadDateTime();
  // Copies the value when it fits the buffer, and returns its stored length
  // either way; a length above `capacity` means nothing was read or skipped.
  uint16_t ReadBytes(void* buffer, size_t capacity);

  const uint8_t* Record() const { return block_.get(); }
  size_t RecordSize() const { return kRowHeaderSize; }
  const uint8_t* Payload() const { return block_.get() + kRowHeaderSize; }
  uint8_t* Payload() { return block_.get() + kRowHeaderSize; }
  uint16_t PayloadLength() const { return length_; }
  size_t Capacity() const { return capacity_; }
  size_t PayloadCapacity() const { return capacity_ - kRowHeaderSize; }

  // A reader sets the header of the record it copies in; the length must fit.
  void SetHeader(uint8_t kind, uint16_t payloadLength) {
    if (payloadLength > PayloadCapacity()) ThrowHeaderTooLong(payloadLength);
    block_[0] = kind;
    SetPayloadLength(payloadLength);
  }

  void SetPosition(size_t position) { position_ = position; }
  size_t Position() const { return position_; }

 private:
  // Room is checked before every append; the message is built out of line.
  void CheckRoom(size_t valueSize, const char* what) const {
    if (position_ > room_ || valueSize > room_ - position_) ThrowNoRoom(valueSize, what);
  }
  [[noreturn]] void ThrowHeaderTooLong(uint16_t payloadLength) const;
  [[noreturn]] void ThrowNoRoom(size_t valueSize, const char* what) const;
  [[noreturn]] static void ThrowTooLong(size_t size, const char* what, size_t limit);
  [[noreturn]] static void ThrowBadNumber(uint8_t length);
  void Appended(size_t valueSize) {
    position_ += valueSize;
    if (position_ > length_) SetPayloadLength(static_cast<uint16_t>(position_));
  }
  void CheckReadable(size_t size) const {
    if (position_ > length_ || size > length_ - position_) ThrowOverflow();
  }
  [[noreturn]] static void ThrowOverflow();
  void SetPayloadLength(uint16_t length) {
    length_ = length;
    std::memcpy(block_.get() + 1, &length, sizeof length);
  }

  std::unique_ptr<uint8_t[]> block_;
  size_t capacity_;
  // Payload room: the block's, but never more than a 16-bit length can say.
  size_t room_;
  size_t position_ = 0;
  uint16_t length_ = 0;
};

}  // namespace Quillomar
