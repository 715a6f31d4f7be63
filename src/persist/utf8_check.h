#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace Quillomar {

// The byte offset of the first sequence that is not well-formed UTF-8
// (overlong forms, surrogates and code points above U+10FFFF included), or
// nothing when the whole text is valid.
std::optional<size_t> FindInvalidUtf8(std::string_view text);

}  // namespace Quillomar
