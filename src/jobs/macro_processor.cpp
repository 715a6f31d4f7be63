/*
 * Keeps named replacement texts and substitutes them into a text one name at a time, and turns a
 * dotted version text into a comparable number. SetMacro fills the ordered map that Process walks,
 * so passes follow the map's key order, not the order of SetMacro calls.
 */
#include "jobs/macro_processor.h"

#include "jobs/export_texts.h"
#include "platform/exception.h"

namespace Quillomar {

void TMacroProcessor::SetMacro(std::string_view name, std::string_view value) {
  if (name.empty()) throw Exception(std::string(kEmptyMacroNameMessage));
  macros_.insert_or_assign(std::string(name), std::string(value));
}

std::string TMacroProcessor::Process(std::string_view text) const {
  std::string current(text);
  for (const auto& [name, value] : macros_) {
    // A name absent from the text skips the rebuild and leaves current untouched.
    size_t at = current.find(name);
    if (at == std::string::npos) continue;
    std::string result;
    result.reserve(current.size());
    size_t from = 0;
    // Searches run in current, not in result, so a value just put in is never rescanned for this
    // name; for "{A}{A}x" with an empty value the kept pieces are "", "" and "x".
    for (; at != std::string::npos; at = current.find(name, from)) {
      result.append(current, from, at - from);
      result += value;
      from = at + name.size();
    }
    result.append(current, from);
    current = std::move(result);
  }
  return current;
}

namespace {

[[noreturn]] void ThrowBadVersion(std::string_view text) {
  throw Exception(std::string(kVersionTextMessage) + " \"" + std::string(text) + "\"");
}

// The digits of one part; the parts have at most nine digits, so that the
// number fits whatever it is compared with.
int64_t VersionPart(std::string_view text, std::string_view part) {
  if (part.empty() || part.size() > 9) ThrowBadVersion(text);
  int64_t value = 0;
  // No digit check here: the only caller passes parts from before the second dot, which it has
  // already checked.
  for (char c : part) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

int64_t VersionTextToNumber(std::string_view text) {
  size_t firstDot = std::string_view::npos;
  size_t secondDot = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '.') {
      if (firstDot == std::string_view::npos) {
        firstDot = i;
        continue;
      }
      secondDot = i;
      break;
    }
    if (c < '0' || c > '9') ThrowBadVersion(text);
  }
  if (secondDot == std::string_view::npos) return 0;
  int64_t major = VersionPart(text, text.substr(0, firstDot));
  int64_t minor = VersionPart(text, text.substr(firstDot + 1, secondDot - firstDot - 1));
  // For "7.12345.1": major is 7 and minor is 12345 % 10000 = 2345, giving 72345.
  return major * 10000 + minor % 10000;
}

}  // namespace Quillomar
