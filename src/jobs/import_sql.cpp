/*
 * Builds the SQL text that applies one exported table. BuildImportSql checks the table and field
 * names, then composes a one-row upsert that conflicts on the key fields, plus a delete and a row
 * count that both match on those keys. BuildBatchUpsertSql writes the many-row form of the same
 * upsert. Every name is written double-quoted and every value is a named parameter, so only names
 * that pass IsPlainIdentifier reach the text.
 */
#include "jobs/import_sql.h"

#include "jobs/importer.h"

namespace Quillomar {
namespace {

// Only the ASCII letters pass, by plain range comparison, so no other byte counts as a letter
// whatever the locale.
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Names are quoted so that they keep their letter case on every database,
// as the deployment's tables are created; the check above leaves nothing in
// them that quoting would have to escape.
std::string Name(std::string_view name) {
  return "\"" + std::string(name) + "\"";
}

// Joins every key field as "NAME" = :NAME with AND. Keys ID and CODE give "ID" = :ID AND "CODE" =
// :CODE. With no key field the result is empty, but BuildImportSql refuses such a table before it
// calls this.
std::string KeyCondition(const std::vector<TImportField>& fields) {
  std::string condition;
  for (const TImportField& field : fields) {
    if (!field.IsKey) continue;
    if (!condition.empty()) condition += " AND ";
    condition += Name(field.Name) + " = :" + field.Name;
  }
  return condition;
}

}  // namespace

bool IsPlainIdentifier(std::string_view name) {
  // The first character must be a letter, so an empty name fails. "_X" and "9A" are refused, while
  // "A_9" passes.
  if (name.empty() || !IsLetter(name.front())) return false;
  for (char c : name)
    if (!IsLetter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

// Row 2 and field AMOUNT give R2_AMOUNT. The row prefix keeps the parameters of different rows
// distinct within one statement.
std::string BatchParamName(size_t row, std::string_view field) {
  return "R" + std::to_string(row) + "_" + std::string(field);
}

// Called only with what BuildImportSql has accepted.
std::string BuildBatchUpsertSql(std::string_view table, const std::vector<TImportField>& fields,
                                size_t rows) {
  std::string columns, keys, updates, values;
  for (const TImportField& field : fields) {
    if (!columns.empty()) columns += ", ";
    columns += Name(field.Name);
    std::string& list = field.IsKey ? keys : updates;
    if (!list.empty()) list += ", ";
    list += field.IsKey ? Name(field.Name) : Name(field.Name) + " = excluded." + Name(field.Name);
  }
  // For 2 rows and fields A and B this yields (:R0_A, :R0_B), (:R1_A, :R1_B).
  for (size_t r = 0; r < rows; ++r) {
    values += r == 0 ? "(" : ", (";
    for (size_t f = 0; f < fields.size(); ++f)
      values += (f == 0 ? ":" : ", :") + BatchParamName(r, fields[f].Name);
    values += ")";
  }
  // When every field is a key there is nothing left to update, so a conflicting row stays as it is
  // under DO NOTHING.
  return "INSERT INTO " + Name(table) + " (" + columns + ") VALUES " + values + " ON CONFLICT (" +
         keys + ") DO " + (updates.empty() ? "NOTHING" : "UPDATE SET " + updates);
}

TImportSql BuildImportSql(std::string_view table, const std::vector<TImportField>& fields) {
  std::string tableText = "Table \"" + std::string(table) + "\"";
  // The table name is checked before any field, so a bad table name is reported even when its
  // fields are bad too.
  if (!IsPlainIdentifier(table))
    throw TImporter::EImportError(
        tableText +
        " cannot be imported: its name is not a plain identifier (a letter, then "
        "letters, digits and '_')");
  if (fields.empty()) throw TImporter::EImportError(tableText + " has no fields");
  std::string columns, values, keys, updates;
  for (const TImportField& field : fields) {
    if (!IsPlainIdentifier(field.Name))
      throw TImporter::EImportError(tableText + " cannot be imported: its field name \"" +
                                    field.Name +
                                    "\" is not a plain identifier (a letter, then letters, "
                                    "digits and '_')");
    // The comma operator appends the separator to both lists, which keeps columns and values in
    // the same order.
    if (!columns.empty()) columns += ", ", values += ", ";
    columns += Name(field.Name);
    values += ":" + field.Name;
    if (field.IsKey) {
      if (!keys.empty()) keys += ", ";
      keys += Name(field.Name);
    } else {
      if (!updates.empty()) updates += ", ";
      updates += Name(field.Name) + " = excluded." + Name(field.Name);
    }
  }
  // Without a key field neither the ON CONFLICT target nor the WHERE condition of the removals
  // could be written.
  if (keys.empty())
    throw TImporter::EImportError(tableText + " has no key field, so its rows cannot be matched");
  TImportSql sql;
  sql.Upsert = "INSERT INTO " + Name(table) + " (" + columns + ") VALUES (" + values +
               ") ON CONFLICT (" + keys + ") DO " +
               (updates.empty() ? "NOTHING" : "UPDATE SET " + updates);
  std::string condition = KeyCondition(fields);
  sql.Delete = "DELETE FROM " + Name(table) + " WHERE " + condition;
  // The row stays; the statement only looks it up.
  sql.NoDelete = "SELECT COUNT(*) FROM " + Name(table) + " WHERE " + condition;
  return sql;
}

}  // namespace Quillomar
