/*
 * Converts between braced GUID text and the 16-byte memory layout, and between 32-digit ExportID
 * text and its bytes. Both parsers check the shape first, read each byte from a digit pair through
 * HexByte, and throw EConvertError with the input in single quotes. Output is always upper case.
 */
#include "platform/guid.h"

#include "platform/exception.h"
#include "platform/hex.h"

namespace Quillomar {
namespace {

// Two hex digits at `at` as one byte; -1 when either is not a digit.
int HexByte(std::string_view text, size_t at) {
  std::string byte;
  // HexToBytes rejects the pair as a whole, so one bad digit gives -1; the cast to uint8_t keeps
  // bytes above 0x7F positive.
  return HexToBytes(text.substr(at, 2), byte) ? static_cast<uint8_t>(byte[0]) : -1;
}

std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  quoted.append(text);
  quoted += '\'';
  return quoted;
}

}  // namespace

TGUID ParseGUID(std::string_view text) {
  // Byte order of the memory layout, as offsets of digit pairs in the text.
  static constexpr size_t kPairAt[16] = {7,  5,  3,  1,  12, 10, 17, 15,
                                         20, 22, 25, 27, 29, 31, 33, 35};
  auto fail = [&] {
    throw EConvertError(Quoted(text) +
                        " is not a valid GUID: expected {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}");
  };
  // Length 38 and the fixed brace and dash positions pin where every digit pair must sit; the loop
  // below checks the digits themselves.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}' || text[9] != '-' ||
      text[14] != '-' || text[19] != '-' || text[24] != '-')
    fail();
  TGUID guid{};
  // Example: in "{00112233-...}" byte 0 is read from offset 7, giving 0x33, so the first group
  // comes out reversed.
  for (size_t i = 0; i < 16; ++i) {
    int value = HexByte(text, kPairAt[i]);
    if (value < 0) fail();
    guid[i] = static_cast<uint8_t>(value);
  }
  return guid;
}

std::string GUIDToText(const TGUID& guid) {
  // Memory order of the bytes as they appear in the text; -1 marks a dash.
  static constexpr int kOrder[] = {3,  2, 1, 0,  -1, 5,  4,  -1, 7,  6,
                                   -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  std::string text = "{";
  for (int byte : kOrder) {
    if (byte < 0) {
      text += '-';
    } else {
      AppendHexByte(text, guid[byte]);
    }
  }
  text += '}';
  return text;
}

std::string GUIDBytesToHex(const TGUID& guid) {
  return BytesToHex(guid.data(), guid.size());
}

std::string GUIDTo32Digits(std::string_view text) {
  return GUIDBytesToHex(ParseGUID(text));
}

TGUID ExportIDToBytes(std::string_view text) {
  TGUID bytes{};
  if (text.empty()) return bytes;
  if (text.size() != 32)
    throw EConvertError(Quoted(text) +
                        " is not a valid export identity: expected 32 hexadecimal digits");
  // Unlike ParseGUID, pairs are taken in text order with no reordering, so "0011..." gives byte 0
  // = 0x00.
  for (size_t i = 0; i < 16; ++i) {
    int value = HexByte(text, i * 2);
    if (value < 0)
      throw EConvertError(Quoted(text) +
                          " is not a valid export identity: expected 32 hexadecimal digits");
    bytes[i] = static_cast<uint8_t>(value);
  }
  return bytes;
}

std::string ExportIDFromBytes(const TGUID& bytes) {
  return GUIDBytesToHex(bytes);
}

}  // namespace Quillomar
