#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "archive/export_file.h"
#include "db/sql/dialect.h"
#include "db/sql/session.h"

namespace Quillomar {

// The reference schemas (schema/sqlite.sql, schema/postgresql.sql).
extern const char* const kSQLiteSchemaText;
extern const char* const kPostgreSQLSchemaText;

// Version text recorded when none is given and none is recorded yet.
inline constexpr const char* kDefaultDatabaseVersion = "1.0";

const char* SchemaText(TDbBackend backend);

// Creates what is missing of the schema and records the site's numbers, and
// the version text as both the client's and the server's when one is given
// (or when none is recorded yet). Does not commit.
void InstallSiteSchema(TDbSession& session, uint16_t emitentID, uint16_t filialID,
                       const std::optional<std::string>& version);

// Every export of a registry, of one site when given, in registration order.
void ReadRegistry(TDbSession& session, bool incoming,
                  const std::optional<std::pair<uint32_t, uint32_t>>& site, TExportFileList& list);

}  // namespace Quillomar
