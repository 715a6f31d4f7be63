/*
 * Encodes bytes as upper-case hex digit pairs and decodes pairs of either case.
 */
#include "platform/hex.h"

namespace Quillomar {
namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string BytesToHex(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) AppendHexByte(text, bytes[i]);
  return text;
}

bool HexToBytes(std::string_view text, std::string& bytes) {
  if (text.size() % 2 != 0) return false;
  std::string result;
  result.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = DigitValue(text[i]);
    int low = DigitValue(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // The high digit fills the upper four bits: "1f" gives 0x1F.
    result += static_cast<char>(high << 4 | low);
  }
  // Decoding goes into a local string that is moved out only on success, which keeps `bytes`
  // untouched on any failure.
  bytes = std::move(result);
  return true;
}

}  // namespace Quillomar
