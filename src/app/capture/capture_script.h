#pragma once

// The SQL scripts the operator is given for the tables of a meta
// configuration's capture section: the table itself, and the change capture
// that feeds the incremental exports. Text only; nothing here runs SQL.

#include <string>

#include "container/transfer_params.h"

namespace Quillomar {

enum class TScriptDialect { SQLITE, POSTGRESQL };

// "sqlite" or "postgresql"; anything else fails naming the text.
TScriptDialect ScriptDialectFromName(const std::string& name);

std::string ColumnTypeName(TFieldType type, TScriptDialect dialect);
std::string ColumnClause(const TFieldParams& field, TScriptDialect dialect);
std::string PrimaryKeyClause(const TPrimaryKeyParams& key);
std::string TableScript(const TTableParams& table, TScriptDialect dialect);

// The change log of the table (named by the table's Source, keyed like the
// table) and the triggers that stamp each insert, update and delete into it
// with a number from the site's change counter. QM_ROW_FLAG is 1 when the
// row's last change was applied by replication, 0 when it was made here.
std::string CaptureScript(const TTableParams& table, TScriptDialect dialect);

// Target without its first "T_": the stem of the trigger names.
std::string CaptureShortName(const std::string& target);

}  // namespace Quillomar
