#pragma once

#include <string_view>

#include "db/sql/value.h"

namespace Quillomar {

// Kind, length, precision and scale from a declared column type such as
// "VARCHAR(40)", "NUMBER(12,2)" or "TIMESTAMP"; SQLite keeps only this text.
void ApplyDeclaredType(std::string_view declared, TDbColumn& column);

}  // namespace Quillomar
