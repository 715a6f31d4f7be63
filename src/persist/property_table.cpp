/*
 * Adds the scalar, object and list entries of a property table. Each scalar entry gets lambdas
 * that hold the field by reference, so the table is valid only while its object lives.
 */
#include "persist/property_table.h"

#include "persist/serializable.h"

namespace Quillomar {

TProperty& TPropertyTable::Text(std::string name, std::string& field) {
  return AddScalar(
      std::move(name), TPropertyKind::Text, field, [&field] { return field; },
      [&field](std::string_view text) { field = text; });
}

TProperty& TPropertyTable::Boolean(std::string name, bool& field) {
  // The label is copied before `name` is moved into the entry, so the parse error can still name
  // the property.
  std::string label = name;
  return AddScalar(
      std::move(name), TPropertyKind::Boolean, field, [&field] { return FormatBoolean(field); },
      [&field, label](std::string_view text) { field = ParseBoolean(text, label); });
}

TProperty& TPropertyTable::Float(std::string name, double& field) {
  std::string label = name;
  return AddScalar(
      std::move(name), TPropertyKind::Float, field, [&field] { return FormatFloat(field); },
      [&field, label](std::string_view text) { field = ParseFloat(text, label); });
}

// Object and List entries have no text accessors; the walkers recurse through the pointer instead.
TProperty& TPropertyTable::Object(std::string name, TSerializable& object) {
  TProperty& property = items_.emplace_back();
  property.Name = std::move(name);
  property.Kind = TPropertyKind::Object;
  property.Object = &object;
  return property;
}

TProperty& TPropertyTable::List(std::string name, TSerializableList& list) {
  TProperty& property = items_.emplace_back();
  property.Name = std::move(name);
  property.Kind = TPropertyKind::List;
  property.List = &list;
  return property;
}

// A linear search in declaration order. With duplicate names, the first entry is returned; an
// unknown name gives nullptr.
const TProperty* TPropertyTable::Find(std::string_view name) const {
  for (const TProperty& property : items_)
    if (property.Name == name) return &property;
  return nullptr;
}

}  // namespace Quillomar
