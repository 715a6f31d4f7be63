/*
 * Builds SQL text for a captured table: a CREATE TABLE script from its field declarations, and a
 * change-capture script from the per-dialect templates. ColumnClause turns one field into a quoted
 * column with the type from ColumnTypeName, a length or precision and scale, and its nullability;
 * TableScript and CaptureScript both build on it. CaptureScript first checks the Source and each
 * key field through KeyField, then fills every placeholder of the template with the short name,
 * the table names and the key lists that JoinKeys builds. Names pass through Quote on the way in,
 * and nothing here touches a database.
 */
#include "app/capture/capture_script.h"

#include <stdexcept>
#include <string_view>

#include "app/capture/capture_templates.h"
#include "jobs/export_texts.h"

namespace Quillomar {
namespace {

// Names reach the scripts double-quoted, so that PostgreSQL keeps them in the
// upper case that the exporter and the importer use.
std::string Quote(const std::string& name) {
  // An embedded double quote is doubled, so A"B becomes "A""B" and the name cannot end the
  // identifier early.
  std::string quoted = "\"";
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}

// The search resumes after the inserted value, so a value that itself contains the placeholder is
// not replaced again and the loop always ends; "%N% = NEW.%N%" with "\"ID\"" becomes "ID" =
// NEW."ID".
void ReplaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
  for (size_t pos = text.find(placeholder); pos != std::string::npos;
       pos = text.find(placeholder, pos + value.size()))
    text.replace(pos, placeholder.size(), value);
}

// The pattern is filled once per key field, in key order, and joined by the separator; fields DOC
// and NO with "NEW.%N% <> OLD.%N%" and " OR " give NEW."DOC" <> OLD."DOC" OR NEW."NO" <> OLD."NO".
// A table without key fields gives an empty string.
std::string JoinKeys(const TTableParams& table, const std::string& pattern,
                     const std::string& separator) {
  std::string joined;
  for (size_t i = 0; i < table.PrimaryKey.Fields.Count(); ++i) {
    if (!joined.empty()) joined += separator;
    std::string entry = pattern;
    ReplaceAll(entry, "%N%", Quote(table.PrimaryKey.Fields[i].FieldName));
    joined += entry;
  }
  return joined;
}

// The key field's own declaration, which the change log repeats.
const TFieldParams& KeyField(const TTableParams& table, const std::string& name) {
  // A key named like one of the log's own columns would clash inside the change log, so it is
  // refused before the field lookup, even when such a field is declared; otherwise the first field
  // with that name is returned.
  for (std::string_view column : kRowKindColumns)
    if (name == column)
      throw std::runtime_error("The key field \"" + name + "\" of table \"" + table.Target +
                               "\" has the name of a change-log column");
  for (size_t i = 0; i < table.Fields.Count(); ++i)
    if (table.Fields[i].FieldName == name) return table.Fields[i];
  throw std::runtime_error("The key field \"" + name + "\" of table \"" + table.Target +
                           "\" is not one of the table's fields");
}

}  // namespace

TScriptDialect ScriptDialectFromName(const std::string& name) {
  if (name == "sqlite") return TScriptDialect::SQLITE;
  if (name == "postgresql") return TScriptDialect::POSTGRESQL;
  throw std::runtime_error("Unknown SQL dialect \"" + name +
                           "\"; use \"sqlite\" or \"postgresql\"");
}

// Each of the five field types has a name; a value outside them falls out of the switch into the
// throw, whose message carries the integer.
std::string ColumnTypeName(TFieldType type, TScriptDialect dialect) {
  bool pg = dialect == TScriptDialect::POSTGRESQL;
  switch (type) {
    case TFieldType::STRING:
      return "VARCHAR";
    case TFieldType::NUMBER:
      return "NUMERIC";
    case TFieldType::DATETIME:
      return pg ? "TIMESTAMP" : "DATETIME";
    case TFieldType::RAW:
      return pg ? "BYTEA" : "BLOB";
    case TFieldType::CHAR:
      return "CHAR";
  }
  throw std::runtime_error("No column type for field type " +
                           std::to_string(static_cast<int>(type)));
}

std::string ColumnClause(const TFieldParams& field, TScriptDialect dialect) {
  std::string type = ColumnTypeName(field.FieldType, dialect);
  std::string nullability = field.Nullable ? "NULL" : "NOT NULL";
  // Date-times have no length, and a PostgreSQL bytea takes none.
  if (field.FieldType == TFieldType::DATETIME || field.FieldType == TFieldType::RAW)
    return Quote(field.FieldName) + " " + type + " " + nullability;
  // Any nonzero precision or scale gives the (precision,scale) form, even with precision 0:
  // precision 0, scale 2 gives NUMERIC(0,2). Only when both are 0 does FieldSize become the
  // length.
  if (field.FieldPrecision != 0 || field.FieldScale != 0)
    return Quote(field.FieldName) + " " + type + "(" + std::to_string(field.FieldPrecision) + "," +
           std::to_string(field.FieldScale) + ") " + nullability;
  return Quote(field.FieldName) + " " + type + "(" + std::to_string(field.FieldSize) + ") " +
         nullability;
}

std::string PrimaryKeyClause(const TPrimaryKeyParams& key) {
  std::string names;
  for (size_t i = 0; i < key.Fields.Count(); ++i) {
    if (!names.empty()) names += ", ";
    names += Quote(key.Fields[i].FieldName);
  }
  std::string clause = "PRIMARY KEY (" + names + ")";
  if (key.ConstraintName.empty()) return clause;
  return "CONSTRAINT " + Quote(key.ConstraintName) + " " + clause;
}

std::string TableScript(const TTableParams& table, TScriptDialect dialect) {
  std::string script = "CREATE TABLE IF NOT EXISTS " + Quote(table.Target) + " (\n  ";
  for (size_t i = 0; i < table.Fields.Count(); ++i) {
    script += ColumnClause(table.Fields[i], dialect);
    if (i + 1 < table.Fields.Count()) script += ",\n  ";
  }
  // Only a table with key fields gets the key clause; otherwise the script ends right after the
  // last column.
  if (table.PrimaryKey.Fields.Count() > 0) script += ",\n  " + PrimaryKeyClause(table.PrimaryKey);
  return script + "\n);\n";
}

std::string CaptureShortName(const std::string& target) {
  std::string shortName = target;
  // The first "T_" is removed wherever it stands, not only at the start: "ACCT_T_X" becomes
  // "ACCT_X".
  size_t pos = shortName.find("T_");
  if (pos != std::string::npos) shortName.erase(pos, 2);
  return shortName;
}

std::string CaptureScript(const TTableParams& table, TScriptDialect dialect) {
  if (table.Source.empty())
    throw std::runtime_error("The capture of table \"" + table.Target +
                             "\" names no change-log table in its Source");
  std::string keyColumns;
  for (size_t i = 0; i < table.PrimaryKey.Fields.Count(); ++i) {
    // The log's key columns copy the key field's declaration but are forced NOT NULL because they
    // form the log's primary key; each ends with ",\n  " so the template's QM_ROW_FLAG column
    // follows directly.
    TFieldParams declared;
    declared.Assign(KeyField(table, table.PrimaryKey.Fields[i].FieldName));
    declared.Nullable = false;
    keyColumns += ColumnClause(declared, dialect) + ",\n  ";
  }
  std::string script =
      dialect == TScriptDialect::POSTGRESQL ? kPostgreSQLCaptureTemplate : kSQLiteCaptureTemplate;
  ReplaceAll(script, "%SHORT%", CaptureShortName(table.Target));
  // Log and target names go in unquoted because the templates already wrap %LOG% and %TARGET% in
  // double quotes.
  ReplaceAll(script, "%LOG%", table.Source);
  ReplaceAll(script, "%TARGET%", table.Target);
  ReplaceAll(script, "%MATCH_NEW%", JoinKeys(table, "%N% = NEW.%N%", " AND "));
  ReplaceAll(script, "%MATCH_OLD%", JoinKeys(table, "%N% = OLD.%N%", " AND "));
  ReplaceAll(script, "%KEY_CHANGED%", JoinKeys(table, "NEW.%N% <> OLD.%N%", " OR "));
  ReplaceAll(script, "%KEY_COLUMNS%", keyColumns);
  ReplaceAll(script, "%KEY_LIST%", JoinKeys(table, "%N%", ", "));
  ReplaceAll(script, "%NEW_KEYS%", JoinKeys(table, "NEW.%N%", ", "));
  ReplaceAll(script, "%OLD_KEYS%", JoinKeys(table, "OLD.%N%", ", "));
  return script;
}

}  // namespace Quillomar
