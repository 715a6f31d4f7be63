/*
 * Formats decimal code text with a small printf-like walk over the format. Plain characters are
 * copied, and %% writes one percent sign. Each other directive takes the next argument in order:
 * numbers go through NumberText, and texts are padded with spaces on the left. An unknown
 * directive, a width over kMaxWidth, a mismatched kind or unequal counts of directives and
 * arguments all give nullopt, with no partial text.
 */
#include "keys/code_format.h"

#include <vector>

namespace Quillomar {
namespace {

constexpr size_t kMaxWidth = 40;

std::string NumberText(int64_t value, size_t width, bool zeros) {
  // The magnitude of INT64_MIN does not fit int64_t.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude);
  std::string sign = value < 0 ? "-" : "";
  size_t length = sign.size() + digits.size();
  // The width is only a minimum, so a longer number is never cut: 123 with width 2 stays "123".
  if (length >= width) return sign + digits;
  // Zeros go after the sign, as printf puts them: -5 with width 4 gives "-005".
  if (zeros) return sign + std::string(width - length, '0') + digits;
  // Without the zero flag, spaces go before the sign: -12 with width 5 gives "  -12".
  return std::string(width - length, ' ') + sign + digits;
}

}  // namespace

std::optional<std::string> FormatCodeText(std::string_view format,
                                          std::initializer_list<TCodeArgument> arguments) {
  std::vector<TCodeArgument> left(arguments);
  size_t next = 0;
  std::string text;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      text += format[i];
      continue;
    }
    // A % as the last character has no directive to read.
    if (++i == format.size()) return std::nullopt;
    if (format[i] == '%') {
      text += '%';
      continue;
    }
    bool zeros = false;
    if (format[i] == '0') {
      zeros = true;
      ++i;
    }
    size_t width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + static_cast<size_t>(format[i] - '0');
      // The check runs on each digit, so the width stays bounded and cannot overflow however many
      // digits follow.
      if (width > kMaxWidth) return std::nullopt;
      ++i;
    }
    if (i == format.size() || next == left.size()) return std::nullopt;
    const TCodeArgument& argument = left[next++];
    if (format[i] == 'd' && std::holds_alternative<int64_t>(argument)) {
      text += NumberText(std::get<int64_t>(argument), width, zeros);
    } else if (format[i] == 's' && !zeros && std::holds_alternative<std::string_view>(argument)) {
      std::string_view value = std::get<std::string_view>(argument);
      if (value.size() < width) text.append(width - value.size(), ' ');
      text += value;
    } else {
      return std::nullopt;
    }
  }
  // Arguments left over make the format fail as well.
  if (next != left.size()) return std::nullopt;
  return text;
}

}  // namespace Quillomar
