#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Quillomar {

// One character of UTF-8 text: its code point and its length in bytes.
struct TUtf8Character {
  char32_t Value = 0;
  // 0 when the bytes are not well-formed UTF-8: no overlong forms, no
  // surrogates, nothing above U+10FFFF.
  size_t Length = 0;
};
TUtf8Character NextUtf8Character(std::string_view text, size_t at);

// The byte offset of the first sequence that is not well-formed UTF-8, or
// nothing when the whole text is valid.
std::optional<size_t> FindInvalidUtf8(std::string_view text);

// Text from outside made safe to show on a terminal or in one log line: a
// backslash doubled; tab, line feed and carriage return as \t, \n, \r; every
// other control character (U+0000 to U+001F, U+007F) and every byte that is
// not UTF-8 as \xHH; the C1 controls U+0080 to U+009F as \u0080 to \u009F.
std::string VisibleText(std::string_view text);

}  // namespace Quillomar
