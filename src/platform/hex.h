#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Quillomar {

// Upper-case hexadecimal, two digits a byte: the form of hashes, GUIDs,
// identities and binary values wherever the program writes them as text.
inline void AppendHexByte(std::string& text, uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text += kDigits[byte >> 4];
  text += kDigits[byte & 15];
}

std::string BytesToHex(const void* data, size_t size);
inline std::string BytesToHex(std::string_view bytes) {
  return BytesToHex(bytes.data(), bytes.size());
}

// Digits of either case; false, with `bytes` untouched, when the text has an
// odd length or a character that is not a hexadecimal digit.
bool HexToBytes(std::string_view text, std::string& bytes);

}  // namespace Quillomar
