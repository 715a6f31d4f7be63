/*
 * Helpers for the enumeration templates: a name comparison that ignores letter case and the
 * message of the error raised for an unknown member name.
 */
#include "persist/enum_names.h"

namespace Quillomar {

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only the ASCII letters A to Z are folded; every other byte must match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string InvalidPropertyElementMessage(std::string_view text, std::string_view property) {
  return "Invalid property element: \"" + std::string(text) + "\" for " + std::string(property);
}

}  // namespace Quillomar
