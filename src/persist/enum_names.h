#pragma once

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/exception.h"

namespace Quillomar {

// Each persisted enumeration specialises this with its member names in
// ordinal order:
//   template <> struct TEnumInfo<TReplicationRole> {
//     static constexpr std::array<std::string_view, 2> Names{"CLIENT", "SERVER"};
//   };
template <class Enum>
struct TEnumInfo;

// Invalid member name of an enumeration or boolean property.
class EPropertyError : public Exception {
 public:
  using Exception::Exception;
};

template <class Enum>
std::string_view EnumName(Enum value) {
  const auto& names = TEnumInfo<Enum>::Names;
  auto index = static_cast<size_t>(static_cast<std::underlying_type_t<Enum>>(value));
  return index < names.size() ? names[index] : std::string_view("?");
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// Member by name, letter case ignored; false when no member has that name.
template <class Enum>
bool TryParseEnum(std::string_view text, Enum& value) {
  const auto& names = TEnumInfo<Enum>::Names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (SameTextIgnoringCase(names[i], text)) {
      value = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

std::string InvalidPropertyElementMessage(std::string_view text, std::string_view property);

template <class Enum>
Enum ParseEnumProperty(std::string_view text, std::string_view property) {
  Enum value{};
  if (!TryParseEnum(text, value))
    throw EPropertyError(InvalidPropertyElementMessage(text, property));
  return value;
}

}  // namespace Quillomar
