#include "db/sql/dialect.h"

#include <cctype>

#include "db/sql/errors.h"

namespace Quillomar {

std::string TDbDialect::QuoteIdentifier(std::string_view name) const {
  if (name.empty()) throw EDatabaseError("An empty name cannot be used as an SQL identifier");
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '\0') throw EDatabaseError("An SQL identifier cannot contain a zero byte");
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

namespace {

// Bind names are the field names, so a field name must be usable as one.
void CheckBindName(std::string_view name) {
  bool valid = !name.empty() && !(name.front() >= '0' && name.front() <= '9');
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80)) valid = false;
  if (!valid)
    throw EDatabaseError("The field name \"" + std::string(name) +
                         "\" cannot be used as a bind variable name");
}

}  // namespace

std::string TDbDialect::UpsertSql(std::string_view table, const std::vector<std::string>& fields,
                                  const std::vector<std::string>& keys) const {
  if (fields.empty())
    throw EDatabaseError("An upsert of \"" + std::string(table) + "\" needs at least one field");
  if (keys.empty())
    throw EDatabaseError("An upsert of \"" + std::string(table) +
                         "\" needs at least one key field");
  std::string columns, values, target, updates;
  for (const std::string& field : fields) {
    CheckBindName(field);
    if (!columns.empty()) columns += ", ", values += ", ";
    columns += QuoteIdentifier(field);
    values += ":" + field;
    bool key = false;
    for (const std::string& k : keys) key = key || k == field;
    if (!key) {
      if (!updates.empty()) updates += ", ";
      updates += QuoteIdentifier(field) + " = excluded." + QuoteIdentifier(field);
    }
  }
  for (const std::string& key : keys) {
    if (!target.empty()) target += ", ";
    target += QuoteIdentifier(key);
  }
  std::string sql = "INSERT INTO " + QuoteIdentifier(table) + " (" + columns + ") VALUES (" +
                    values + ") ON CONFLICT (" + target + ") DO ";
  sql += updates.empty() ? "NOTHING" : "UPDATE SET " + updates;
  return sql;
}

}  // namespace Quillomar
