#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "persist/enum_names.h"
#include "persist/value_text.h"

namespace Quillomar {

class TSerializable;
class TSerializableList;

enum class TPropertyKind { Text, Integer, Int64, Enumeration, Boolean, Float, Object, List };

// One published property of one object: how the walker reads, writes and copies it.
struct TProperty {
  std::string Name;
  TPropertyKind Kind;
  // Scalars: the stored value as persisted text, and the write access that
  // parses a text (raising the conversion errors) and stores it.
  std::function<std::string()> GetText;
  std::function<void(std::string_view)> SetText;
  // Scalars: the value as the class's read access reports it (often GetText).
  std::function<std::string()> ReportText;
  // Scalars: copies the stored value of the same property of another object.
  std::function<void(const TProperty& source)> CopyFrom;
  void* Field = nullptr;
  TSerializable* Object = nullptr;
  TSerializableList* List = nullptr;
  // Passwords and keys: never shown in clear by reports.
  bool Secret = false;
  // Stored through the installed TSecretCodec. A stored value that does not
  // unprotect is kept as it was read: clear text (older files, values typed
  // in by hand) is protected when next saved; a value protected on another
  // machine or by another user is written back unchanged.
  bool ProtectedAtRest = false;

  TProperty& MarkSecret(bool protectedAtRest) {
    Secret = true;
    ProtectedAtRest = protectedAtRest;
    return *this;
  }
};

// The ordered table of published properties that a class declares; built on
// demand and bound to one object.
class TPropertyTable {
 public:
  TProperty& Text(std::string name, std::string& field);

  template <class Int>
  TProperty& Integer(std::string name, Int& field) {
    static_assert(std::is_integral_v<Int> && !std::is_same_v<Int, bool>);
    constexpr bool wide = sizeof(Int) == 8;
    std::string label = name;
    return AddScalar(
        std::move(name), wide ? TPropertyKind::Int64 : TPropertyKind::Integer, field,
        [&field] { return std::to_string(field); },
        [&field, label](std::string_view text) { field = ParseInteger<Int>(text, label); });
  }

  // An integer whose write access is a member function (clamping, say).
  template <class Int>
  TProperty& Integer(std::string name, Int& field, std::function<void(Int)> write) {
    std::string label = name;
    TProperty& property = Integer(std::move(name), field);
    property.SetText = [write, label](std::string_view text) {
      write(ParseInteger<Int>(text, label));
    };
    return property;
  }

  template <class Enum>
  TProperty& Enumeration(std::string name, Enum& field) {
    std::string label = name;
    return AddScalar(
        std::move(name), TPropertyKind::Enumeration, field,
        [&field] { return std::string(EnumName(field)); },
        [&field, label](std::string_view text) { field = ParseEnumProperty<Enum>(text, label); });
  }

  TProperty& Boolean(std::string name, bool& field);
  TProperty& Float(std::string name, double& field);
  TProperty& Object(std::string name, TSerializable& object);
  TProperty& List(std::string name, TSerializableList& list);

  const std::vector<TProperty>& Items() const { return items_; }
  const TProperty* Find(std::string_view name) const;

 private:
  template <class T, class Get, class Set>
  TProperty& AddScalar(std::string name, TPropertyKind kind, T& field, Get get, Set set) {
    TProperty& property = items_.emplace_back();
    property.Name = std::move(name);
    property.Kind = kind;
    property.GetText = get;
    property.ReportText = get;
    property.SetText = set;
    property.Field = &field;
    property.CopyFrom = [&field](const TProperty& source) {
      field = *static_cast<const T*>(source.Field);
    };
    return property;
  }

  std::vector<TProperty> items_;
};

}  // namespace Quillomar
