/*
 * Decodes UTF-8 one character at a time, and builds a validity scan and display escaping on that
 * decoder. NextUtf8Character takes the length and payload bits from the lead byte's prefix, then
 * adds six bits per continuation byte. FindInvalidUtf8 and VisibleText step through the text by
 * the returned length and treat length 0 as a bad byte.
 */
#include "platform/utf8.h"

#include "platform/hex.h"

namespace Quillomar {

TUtf8Character NextUtf8Character(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  unsigned char first = byte(0);
  if (first < 0x80) return {first, 1};
  size_t length;
  char32_t value;
  char32_t least;
  if ((first & 0xE0) == 0xC0) {
    length = 2, value = first & 0x1F, least = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, value = first & 0x0F, least = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, value = first & 0x07, least = 0x10000;
  } else {
    return {};
  }
  // Callers must pass at below text.size(). Comparing against the remaining byte count never adds
  // to at.
  if (length > text.size() - at) return {};
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // Example: the bytes C0 80 decode to 0, which is below least 0x80, so this overlong form is
  // rejected.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length};
}

std::optional<size_t> FindInvalidUtf8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    size_t length = NextUtf8Character(text, at).Length;
    if (length == 0) return at;
    at += length;
  }
  return std::nullopt;
}

std::string VisibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    TUtf8Character character = NextUtf8Character(text, i);
    char32_t value = character.Value;
    // A bad sequence is escaped one byte at a time, so decoding restarts at the following byte.
    if (character.Length == 0 || value < 0x20 || value == 0x7F) {
      auto byte = static_cast<uint8_t>(text[i]);
      if (byte == '\t') {
        out += "\\t";
      } else if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\r') {
        out += "\\r";
      } else {
        out += "\\x";
        AppendHexByte(out, byte);
      }
      ++i;
      continue;
    }
    if (value >= 0x80 && value <= 0x9F) {
      out += "\\u00";
      AppendHexByte(out, static_cast<uint8_t>(value));
    } else if (value == '\\') {
      out += "\\\\";
    } else {
      out.append(text, i, character.Length);
    }
    i += character.Length;
  }
  return out;
}

}  // namespace Quillomar
