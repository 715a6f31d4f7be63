/*
 * Holds the out-of-line parts of the row record handler: the constructor, the messages raised by
 * the inline checks, and the readers. Each reader checks the length prefix first and then the
 * whole value, and only then advances position_. So a value cut short raises "Row position
 * overflow!" and leaves the position where it was.
 */
#include "container/row_data.h"

#include <algorithm>
#include <cstring>

#include "container/export_format.h"
#include "platform/exception.h"

namespace Quillomar {

// Raising capacity to at least the header size keeps capacity_ - kRowHeaderSize from wrapping.
// room_ is also capped by the 16-bit length, so a 3 + 70000 block still gets a room of 65535.
TRowDataHandler::TRowDataHandler(size_t capacity)
    : capacity_(std::max(capacity, kRowHeaderSize)),
      room_(std::min(capacity_ - kRowHeaderSize, kMaxPayloadLength)) {
  // make_unique for an array value-initialises it, so the header starts at kind 0 and length 0,
  // and unused payload bytes are zero.
  block_ = std::make_unique<uint8_t[]>(capacity_);  // zeroed: kind 0, length 0
}

void TRowDataHandler::ThrowHeaderTooLong(uint16_t payloadLength) const {
  throw Exception("Row of " + std::to_string(payloadLength) +
                  " bytes does not fit a row buffer of " + std::to_string(PayloadCapacity()) +
                  " bytes");
}

void TRowDataHandler::ThrowNoRoom(size_t valueSize, const char* what) const {
  throw Exception(std::string("Row buffer overflow: ") + what + " of " + std::to_string(valueSize) +
                  " bytes does not fit at position " + std::to_string(position_) +
                  " of a row of at most " + std::to_string(room_) + " bytes");
}

void TRowDataHandler::ThrowOverflow() {
  throw Exception("Row position overflow!");
}

void TRowDataHandler::ThrowTooLong(size_t size, const char* what, size_t limit) {
  throw Exception(std::string(what) + " value of " + std::to_string(size) +
                  " bytes is longer than " + std::to_string(limit) + " bytes");
}

void TRowDataHandler::ThrowBadNumber(uint8_t length) {
  throw Exception("Number value of length " + std::to_string(length) +
                  " is invalid: at most 21 bytes");
}

std::string_view TRowDataHandler::ReadTextView() {
  CheckReadable(2);
  uint16_t length;
  // The length is copied in host byte order, which avoids an unaligned 16-bit load.
  std::memcpy(&length, Payload() + position_, 2);
  // 2u + length is computed in unsigned int, so a length of 65535 cannot wrap.
  CheckReadable(2u + length);
  // The view points into the block and stays valid only until the block is rewritten.
  std::string_view text(reinterpret_cast<const char*>(Payload() + position_ + 2), length);
  position_ += 2u + length;
  return text;
}

std::string TRowDataHandler::ReadText() {
  return std::string(ReadTextView());
}

TOraNumber TRowDataHandler::ReadNumber() {
  CheckReadable(1);
  uint8_t length = Payload()[position_];
  CheckReadable(1u + length);
  // The readable check comes first: a length byte that runs past the payload raises the overflow
  // message, and only a length that fits but exceeds 21 gets this one.
  if (length > kMaxNumberLength)
    throw Exception("Row holds a number of length " + std::to_string(length) +
                    "; at most 21 bytes are possible");
  TOraNumber number{};
  // The copy includes the length byte itself. A stored length of 0 becomes the in-memory mark 255.
  if (length > 0)
    std::memcpy(number.data(), Payload() + position_, 1u + length);
  else
    number[0] = kNullNumberMark;
  position_ += 1u + length;
  return number;
}

double TRowDataHandler::ReadDateTime() {
  double value;
  CheckReadable(sizeof value);
  std::memcpy(&value, Payload() + position_, sizeof value);
  position_ += sizeof value;
  return value;
}

uint16_t TRowDataHandler::ReadBytes(void* buffer, size_t capacity) {
  CheckReadable(2);
  uint16_t length;
  std::memcpy(&length, Payload() + position_, 2);
  // When the value does not fit the caller's buffer, only the prefix has been checked and
  // position_ does not move. The caller gets the length and can retry with a larger buffer.
  if (capacity >= length) {
    CheckReadable(2u + length);
    if (length > 0) std::memcpy(buffer, Payload() + position_ + 2, length);
    position_ += 2u + length;
  }
  return length;
}

}  // namespace Quillomar
