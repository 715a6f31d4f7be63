/*
 * Turns a row's key fields into one byte string whose unsigned byte order is the key order. The
 * constructor caches the key field indices, their storage types and a place text for messages.
 * Encode reads each key field straight from the current row's payload with bounds checks: it
 * rewrites non-canonical numbers, reorders the bits of dates and passes text bytes through.
 * AppendField escapes each value when there is more than one field. KeyText, ThrowDuplicate and
 * ThrowDamaged build the error messages, reading from the table's current row.
 */
#include "compare/table_key.h"

#include <bit>

#include "container/oracle_number.h"
#include "platform/exception.h"

namespace Quillomar {
namespace {

constexpr uint8_t kZeroExponent = 0x80;
constexpr uint8_t kNegativeTerminator = 102;
constexpr size_t kMaxDigitBytes = 20;

// Copies through memcpy so the two bytes need no alignment; they are read in host byte order.
uint16_t Read16(const uint8_t* at) {
  uint16_t value;
  std::memcpy(&value, at, 2);
  return value;
}

// Oracle's own form: digit bytes in range, no leading or trailing zero digit,
// zero as the exponent byte alone, a negative ended by 102 unless it has 20
// digits. `bytes` are the `length` bytes after the length byte.
bool IsCanonicalNumber(const uint8_t* bytes, size_t length) {
  uint8_t exponent = bytes[0];
  // A single byte is canonical only as the zero form.
  if (length == 1) return exponent == kZeroExponent;
  // The exponent byte's high bit set marks a positive: digit bytes lie in 1..100, and 1, the byte
  // for a zero digit, may not be first or last.
  if (exponent & 0x80) {
    for (size_t i = 1; i < length; ++i)
      if (bytes[i] < 1 || bytes[i] > 100) return false;
    return bytes[1] != 1 && bytes[length - 1] != 1;
  }
  // A negative drops its terminator 102 before the digit check; one without the terminator is
  // canonical only with exactly 20 digit bytes.
  size_t end = length;
  if (bytes[length - 1] == kNegativeTerminator)
    --end;
  else if (length - 1 != kMaxDigitBytes)
    return false;
  // A negative with no digit bytes left after the terminator is not canonical.
  if (end < 2) return false;
  for (size_t i = 1; i < end; ++i)
    if (bytes[i] < 2 || bytes[i] > 101) return false;
  // In a negative, 101 is the byte for a zero digit.
  return bytes[1] != 101 && bytes[end - 1] != 101;
}

}  // namespace

TTableKey::TTableKey(const TTableReader& table, std::string file) {
  place_ = "table \"" + table.TableName() + "\" of export file \"" + file + "\"";
  for (uint32_t field : table.KeyFields()) {
    fields_.push_back(field);
    types_.push_back(table.Header().Fields[field].StorageType);
  }
  // One field needs no escaping, because nothing is concatenated after its bytes.
  escaped_ = fields_.size() > 1;
}

void TTableKey::AppendField(std::string& out, const uint8_t* value, size_t size) const {
  if (!escaped_) {
    out.append(reinterpret_cast<const char*>(value), size);
    return;
  }
  for (size_t i = 0; i < size; ++i) {
    out.push_back(static_cast<char>(value[i]));
    // A zero byte becomes 00 FF, and each value ends in 00 01. So "A" (41 00 01) sorts before
    // "A\0" (41 00 FF 00 01): the two first differ at 01 against FF.
    if (value[i] == 0) out.push_back(static_cast<char>(0xFF));
  }
  out.push_back(0);
  out.push_back(1);
}

void TTableKey::Encode(TTableReader& table, std::string& out) const {
  out.clear();
  TRowDataHandler& row = *table.Row();
  const uint8_t* payload = row.Payload();
  size_t length = row.PayloadLength();
  for (size_t k = 0; k < fields_.size(); ++k) {
    size_t field = fields_[k];
    // `at` is the field's offset into the row payload, which each case checks against `length`
    // before reading.
    size_t at = static_cast<size_t>(table.FieldData(field) - payload);
    switch (types_[k]) {
      case kStorageNumber: {
        if (at >= length) ThrowDamaged(table, field, "it lies past the end of the row");
        size_t size = payload[at];
        if (size > kMaxNumberLength || size > length - at - 1)
          ThrowDamaged(table, field, "its length byte " + std::to_string(size) + " is wrong");
        const uint8_t* bytes = payload + at + 1;
        // A length of 0 is appended as an empty value, without the canonical check.
        if (size == 0 || IsCanonicalNumber(bytes, size)) {
          AppendField(out, bytes, size);
          break;
        }
        TOraNumber canonical;
        try {
          // A non-canonical number is rebuilt through its text form, so equal values get equal
          // bytes; a failure there is reported as a damaged key field.
          canonical = EncodeNumber(NumberToText(payload + at));
        } catch (const Exception& error) {
          ThrowDamaged(table, field, error.what());
        }
        // `canonical[0]` is the rebuilt number's length byte, so only the bytes after it are
        // appended, as in the canonical case.
        AppendField(out, canonical.data() + 1, canonical[0]);
        break;
      }
      case kStorageDateTime: {
        if (at > length || length - at < 8) ThrowDamaged(table, field, "it is cut off");
        double value;
        std::memcpy(&value, payload + at, 8);
        if (value == 0.0) value = 0.0;  // -0.0 is the same instant
        uint64_t bits = std::bit_cast<uint64_t>(value);
        // Negatives get every bit inverted and positives get the sign bit set. For example, 1.0
        // (3FF0…) becomes BFF0…, while -1.0 (BFF0…) becomes 400F FFFF FFFF FFFF, so -1.0 sorts
        // first.
        bits = (bits & 0x8000000000000000ull) ? ~bits : bits | 0x8000000000000000ull;
        uint8_t ordered[8];
        // Written most significant byte first, so byte order follows the 64-bit value.
        for (int i = 0; i < 8; ++i) ordered[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        AppendField(out, ordered, 8);
        break;
      }
      default: {
        if (at > length || length - at < 2) ThrowDamaged(table, field, "it is cut off");
        size_t size = Read16(payload + at);
        if (size > length - at - 2) ThrowDamaged(table, field, "it runs past the end of the row");
        AppendField(out, payload + at + 2, size);
        break;
      }
    }
  }
}

std::string TTableKey::KeyText(TTableReader& table, uint64_t row) const {
  // Moves the table's current row to `row`, so a caller must not rely on the row it was on before.
  table.SetRow(row);
  std::string text;
  for (size_t k = 0; k < fields_.size(); ++k) {
    size_t field = fields_[k];
    if (k) text += ", ";
    text += table.FieldName(field) + "=";
    try {
      if (types_[k] == kStorageNumber) {
        TOraNumber number = table.FieldNumber(field);
        text += IsNullNumber(number.data()) ? "NULL" : NumberToText(number.data());
      } else {
        text += table.FieldAsText(field);
      }
    } catch (const Exception&) {
      // A field that cannot be read is shown this way, so the message can still be built.
      text += "(unreadable)";
    }
  }
  return text;
}

void TTableKey::ThrowDuplicate(TTableReader& table, uint64_t firstRow, uint64_t secondRow) const {
  // KeyText moves the table to `secondRow` while the message is being built.
  throw Exception("Rows " + std::to_string(firstRow) + " and " + std::to_string(secondRow) +
                  " of " + place_ + " have the same key " + KeyText(table, secondRow) +
                  ": a table cannot be compared with a key that is not unique");
}

void TTableKey::ThrowDamaged(TTableReader& table, size_t field, const std::string& why) const {
  // The row number comes from the table's current row, so this must be raised while the damaged
  // row is still current, as it is inside Encode.
  throw Exception("The key field \"" + table.FieldName(field) + "\" of row " +
                  std::to_string(table.CurrentRow()) + " of " + place_ +
                  " cannot be compared: " + why);
}

}  // namespace Quillomar
