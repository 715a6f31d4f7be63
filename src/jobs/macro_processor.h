#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Quillomar {

// Named texts replaced in the SQL of the transfer parameters. Names are taken
// in ascending (case-sensitive) order; each replaces every occurrence of
// itself in the current text, and the text it puts in is not searched again
// for the same name, but later names are searched in the result.
class TMacroProcessor {
 public:
  // Inserts the name or replaces its value; an empty name is refused, since
  // it would occur everywhere.
  void SetMacro(std::string_view name, std::string_view value);
  std::string Process(std::string_view text) const;

 private:
  std::map<std::string, std::string, std::less<>> macros_;
};

// The number of a version text "A.B.C": A * 10000 + (B mod 10000), read up to
// the second dot; 0 when the text has fewer than two dots. A character other
// than a digit or a dot before the second dot, or an empty A or B, raises an
// Exception naming the text.
int64_t VersionTextToNumber(std::string_view text);

}  // namespace Quillomar
