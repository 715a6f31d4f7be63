/*
 * Picks the reference schema text for a backend, installs it together with the single site row,
 * and reads the export registries. InstallSiteSchema checks the version text before any script
 * runs, so a bad version changes nothing. ReadRegistry builds its SQL from the registry choice and
 * an optional site filter, then passes the query to AppendRegistryRows.
 */
#include "db/site_schema.h"

#include "db/dmodule.h"

#include "db/sql/statement.h"

namespace Quillomar {

const char* SchemaText(TDbBackend backend) {
  return backend == TDbBackend::POSTGRESQL ? kPostgreSQLSchemaText : kSQLiteSchemaText;
}

namespace {

// Accepts only digits and dots with at least one digit: "1.0" passes, while "." and "" fail.
bool IsVersionText(const std::string& text) {
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '.')
      return false;
  }
  return digit;
}

}  // namespace

void InstallSiteSchema(TDbSession& session, uint16_t emitentID, uint16_t filialID,
                       const std::optional<std::string>& version) {
  if (version && !IsVersionText(*version))
    throw Exception("The version text \"" + *version + "\" is not made of digits and dots");
  session.ExecuteScript(SchemaText(session.Dialect().Backend()));
  // site_id is fixed at 1, so the table keeps one site row. On conflict only the two site numbers
  // change, which keeps a recorded version when none is given.
  TDbStatement site(
      session,
      "INSERT INTO qm_site (site_id, emitent_id, filial_id, client_version, server_version) "
      "VALUES (1, :EMITENTID, :FILIALID, :VERSION, :VERSION) "
      "ON CONFLICT (site_id) DO UPDATE SET emitent_id = excluded.emitent_id, "
      "filial_id = excluded.filial_id");
  site.Param("EMITENTID").SetInteger(emitentID);
  site.Param("FILIALID").SetInteger(filialID);
  site.Param("VERSION").SetText(version.value_or(kDefaultDatabaseVersion));
  site.Execute();
  // A given version then overwrites the versions that the upsert left alone on an existing row.
  if (version) {
    TDbStatement versions(
        session, "UPDATE qm_site SET client_version = :VERSION, server_version = :VERSION");
    versions.Param("VERSION").SetText(*version);
    versions.Execute();
  }
}

void ReadRegistry(TDbSession& session, bool incoming,
                  const std::optional<std::pair<uint32_t, uint32_t>>& site, TExportFileList& list) {
  std::string sql = std::string("SELECT ") + kRegistryColumns + " FROM ";
  sql += incoming ? "qm_received_registry" : "qm_export_registry";
  if (site) sql += " WHERE emitent_id = :EMITENTID AND filial_id = :FILIALID";
  sql += " ORDER BY registry_seq";
  TDbQuery query(session, sql);
  if (site) {
    query.Param("EMITENTID").SetInteger(site->first);
    query.Param("FILIALID").SetInteger(site->second);
  }
  AppendRegistryRows(query, list);
}

}  // namespace Quillomar
