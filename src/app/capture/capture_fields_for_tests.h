#pragma once
// Test support: a field of a captured table, as the capture tests declare it.

#include <cstdint>
#include <string>

#include "container/transfer_params.h"

namespace Quillomar::Testing {

inline TFieldParams& AddCapturedField(TTableParams& table, const std::string& name, TFieldType type,
                                      int32_t size, int32_t precision, int32_t scale,
                                      bool nullable) {
  TFieldParams& field = table.Fields.Add();
  field.FieldName = name;
  field.FieldType = type;
  field.FieldSize = size;
  field.FieldPrecision = precision;
  field.FieldScale = scale;
  field.Nullable = nullable;
  return field;
}

}  // namespace Quillomar::Testing
