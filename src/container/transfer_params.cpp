/*
 * Registers each parameter class's members with a TPropertyTable under the names they are saved
 * and loaded by. It also gives the helpers that classify a table's fields by name and map field
 * types to storage codes. Every DeclareProperties calls the base class's first, so inherited
 * properties come before the class's own.
 */
#include "container/transfer_params.h"

namespace Quillomar {

void TFieldParams::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Text("FieldName", FieldName);
  table.Text("Alias", Alias);
  table.Enumeration("FieldType", FieldType);
  table.Enumeration("TargetType", TargetType);
  table.Enumeration("CheckType", CheckType);
  table.Integer("FieldSize", FieldSize);
  table.Integer("FieldPrecision", FieldPrecision);
  table.Integer("FieldScale", FieldScale);
  table.Boolean("Nullable", Nullable);
}

void TConstraintParams::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Text("ConstraintName", ConstraintName);
  table.Enumeration("ConstraintType", ConstraintType);
  table.List("Fields", Fields);
}

void TTableParams::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.List("Fields", Fields);
  // The key is saved as a nested object, so its constraint name, type and field list travel with
  // the table.
  table.Object("PrimaryKey", PrimaryKey);
  table.Text("Target", Target);
  table.Text("EditTarget", EditTarget);
  table.Text("Alias", Alias);
  table.Text("Source", Source);
  table.Text("TargetSchema", TargetSchema);
  table.Text("SourceSchema", SourceSchema);
  table.Text("SourcePre", SourcePre);
  table.Text("SourcePost", SourcePost);
  table.Text("TargetPre", TargetPre);
  table.Text("TargetPost", TargetPost);
  table.Boolean("SplitRows", SplitRows);
  table.Boolean("NoDelete", NoDelete);
  table.Boolean("EnableEditTarget", EnableEditTarget);
}

std::string UpperCaseName(std::string_view name) {
  std::string result(name);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

bool IsKeyField(const TTableParams& table, const TFieldParams& field) {
  // Only the field's name is upper-cased; for a field "id" and a key entry "ID" the test is "ID"
  // == "ID", which is true.
  std::string name = UpperCaseName(field.FieldName);
  for (const TFieldParams& key : table.PrimaryKey.Fields)
    if (key.FieldName == name) return true;
  return false;
}

bool IsExcludedField(const TFieldParams& field) {
  // For "excl$helper" the upper-cased "EXCL$HELPER" begins with the prefix; "X_EXCL$" does not,
  // since only the start of the name counts.
  return UpperCaseName(field.FieldName).starts_with(kExcludedFieldPrefix);
}

uint8_t StorageTypeOf(TFieldType type) {
  // The result is the enumeration's ordinal: STRING 0, NUMBER 1, DATETIME 2, RAW 3, with CHAR
  // folded onto STRING's 0.
  return type == TFieldType::CHAR ? static_cast<uint8_t>(TFieldType::STRING)
                                  : static_cast<uint8_t>(type);
}

}  // namespace Quillomar
