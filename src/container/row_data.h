#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "container/oracle_number.h"

namespace Quillomar {

// One row record in a single heap block: kind (1 byte), payload length
// (2 bytes), payload. Writers reset it per row and append values; readers copy
// a record in and read the values in field order.
class TRowDataHandler {
 public:
  static constexpr size_t kRecordHeaderSize = 3;
  static constexpr size_t kMaxPayload = 65535;

  // `capacity` counts the whole record, header included.
  explicit TRowDataHandler(size_t capacity);
  virtual ~TRowDataHandler() = default;
  TRowDataHandler(const TRowDataHandler&) = delete;
  TRowDataHandler& operator=(const TRowDataHandler&) = delete;

  // Payload position and length 0; the kind stays.
  void Reset();
  void SetKind(uint8_t kind) { block_[0] = kind; }
  uint8_t Kind() const { return block_[0]; }

  // Each append checks the room first: a value that does not fit (in the
  // block, or in the 16-bit payload length) raises and writes nothing.
  void WriteText(std::string_view text);
  // `number` starts with its length byte (0 to 21).
  void WriteNumber(const uint8_t* number);
  void WriteNumber(const TOraNumber& number) { WriteNumber(number.data()); }
  void WriteDateTime(double value);
  // `block` starts with its 16-bit length, the bytes follow.
  void WriteBytes(const void* block);
  void WriteBytes(const void* data, size_t size);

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
  size_t RecordSize() const { return kRecordHeaderSize; }
  const uint8_t* Payload() const { return block_.get() + kRecordHeaderSize; }
  uint8_t* Payload() { return block_.get() + kRecordHeaderSize; }
  uint16_t PayloadLength() const;
  size_t Capacity() const { return capacity_; }
  size_t PayloadCapacity() const { return capacity_ - kRecordHeaderSize; }

  // A reader sets the header of the record it copies in; the length must fit.
  void SetHeader(uint8_t kind, uint16_t payloadLength);

  void SetPosition(size_t position) { position_ = position; }
  size_t Position() const { return position_; }

 private:
  void CheckRoom(size_t valueSize, const char* what) const;
  void Appended(size_t valueSize);
  void CheckReadable(size_t size) const;
  void SetPayloadLength(uint16_t length);

  std::unique_ptr<uint8_t[]> block_;
  size_t capacity_;
  size_t position_ = 0;
};

}  // namespace Quillomar
