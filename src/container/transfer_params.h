#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "persist/serializable.h"

namespace Quillomar {

enum class TFieldType { STRING, NUMBER, DATETIME, RAW, CHAR };
enum class TCheckType { NONE, EMITENT_ID, FILIAL_ID, CLIENT_GUID };
enum class TConstraintType { NONE, PRIMARY };

template <>
struct TEnumInfo<TFieldType> {
  static constexpr std::array<std::string_view, 5> Names{"STRING", "NUMBER", "DATETIME", "RAW",
                                                         "CHAR"};
};
template <>
struct TEnumInfo<TCheckType> {
  static constexpr std::array<std::string_view, 4> Names{"NONE", "EMITENT_ID", "FILIAL_ID",
                                                         "CLIENT_GUID"};
};
template <>
struct TEnumInfo<TConstraintType> {
  static constexpr std::array<std::string_view, 2> Names{"NONE", "PRIMARY"};
};

// One transferred column.
class TFieldParams : public TSerializable {
 public:
  std::string FieldName;
  std::string Alias;
  TFieldType FieldType = TFieldType::STRING;
  TFieldType TargetType = TFieldType::STRING;
  TCheckType CheckType = TCheckType::NONE;
  // Declared shape; only the capture scripts read these.
  int32_t FieldSize = 0;
  int32_t FieldPrecision = 0;
  int32_t FieldScale = 0;
  bool Nullable = false;

  std::string NodeName() const override { return "Field"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

class TFieldParamsList : public TSerializableListImpl<TFieldParams> {};

// A named constraint; of its fields only FieldName matters.
class TConstraintParams : public TSerializable {
 public:
  std::string ConstraintName;
  TConstraintType ConstraintType = TConstraintType::NONE;
  TFieldParamsList Fields;

  std::string NodeName() const override { return "Constraint"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

class TPrimaryKeyParams : public TConstraintParams {
 public:
  TPrimaryKeyParams() { ConstraintType = TConstraintType::PRIMARY; }

  std::string NodeName() const override { return "PrimaryKey"; }
};

// One transferred table. Assign copies every published property.
class TTableParams : public TSerializable {
 public:
  TFieldParamsList Fields;
  TPrimaryKeyParams PrimaryKey;
  std::string Target;
  // Persisted and copied; nothing reads it.
  std::string EditTarget;
  std::string Alias;
  std::string Source;
  // Persisted and copied; nothing reads these.
  std::string TargetSchema;
  std::string SourceSchema;
  std::string SourcePre;
  std::string SourcePost;
  std::string TargetPre;
  std::string TargetPost;
  // Persisted and copied; nothing reads it.
  bool SplitRows = false;
  bool NoDelete = false;
  // Persisted; nothing reads it.
  bool EnableEditTarget = false;

  std::string NodeName() const override { return "Table"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

using TTableParamsList = TSerializableListImpl<TTableParams>;

// Fields whose upper-cased name begins with this text are left out of an
// export: helper columns a source query needs but the receiving side must not
// get. A valid unquoted Oracle identifier start, unlikely in real schemas.
inline constexpr std::string_view kExcludedFieldPrefix = "EXCL$";

// Letters a-z made upper case; every other byte is kept.
std::string UpperCaseName(std::string_view name);

// Whether the field belongs to the table's primary key: some key entry equals
// the field's upper-cased name exactly. Key entries are not upper-cased, so a
// key listed in lower case marks nothing.
bool IsKeyField(const TTableParams& table, const TFieldParams& field);

bool IsExcludedField(const TFieldParams& field);

// The storage type code a field type is written with: CHAR is stored as text.
uint8_t StorageTypeOf(TFieldType type);

}  // namespace Quillomar
