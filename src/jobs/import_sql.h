#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Quillomar {

// A name that may be written into SQL: a letter, then letters, digits and
// '_'. Such a name can neither end a quoted identifier nor begin another
// statement.
bool IsPlainIdentifier(std::string_view name);

// The statements that apply one table of an export: the upsert for rows to
// be present, and for rows to be removed the delete or, for tables whose
// rows are never removed here, the no-delete statement. Each field is bound
// by a parameter named like the field.
struct TImportSql {
  std::string Upsert;
  std::string Delete;
  std::string NoDelete;
};

struct TImportField {
  std::string Name;
  bool IsKey = false;
};

// The upsert of `rows` rows at once: the parameters of row k are named
// R<k>_<field>. The rows must have distinct keys.
std::string BuildBatchUpsertSql(std::string_view table, const std::vector<TImportField>& fields,
                                size_t rows);
std::string BatchParamName(size_t row, std::string_view field);

// Raises TImporter::EImportError naming the table when a name is not a plain
// identifier or the table has no key field.
TImportSql BuildImportSql(std::string_view table, const std::vector<TImportField>& fields);

}  // namespace Quillomar
