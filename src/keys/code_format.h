#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Quillomar {

using TCodeArgument = std::variant<int64_t, std::string_view>;

// The decimal formats of a code, as printf would write them, for the
// directives they may hold: %d (optionally with the 0 flag and a width, up
// to 40) for a number, %s (optionally with a width) for a text, and %% for a
// percent sign; everything else is copied. Nothing when the format holds
// any other directive, or its directives do not take the arguments given,
// in number and kind.
std::optional<std::string> FormatCodeText(std::string_view format,
                                          std::initializer_list<TCodeArgument> arguments);

}  // namespace Quillomar
