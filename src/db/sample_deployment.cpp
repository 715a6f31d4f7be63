/*
 * Runs the backend's sample scripts in a fixed order: schema, fixed tables, issuer keys, then
 * rows. Each text is the PostgreSQL or SQLite one, chosen from the session's dialect.
 */
#include "db/sample_deployment.h"

#include "db/deploy_text.h"
#include "db/dmodule.h"
#include "db/sql/dialect.h"

namespace Quillomar {

void InstallSampleDeployment(TDbSession& session) {
  bool pg = session.Dialect().Backend() == TDbBackend::POSTGRESQL;
  session.ExecuteScript(pg ? kPostgreSQLSampleSchemaText : kSQLiteSampleSchemaText);
  session.ExecuteScript(pg ? kPostgreSQLFixedTablesText : kSQLiteFixedTablesText);
  session.ExecuteScript(pg ? kPostgreSQLIssuerKeySchemaText : kSQLiteIssuerKeySchemaText);
  TDM dm;
  // Only the rows script runs between these two calls on the same object, the first with its
  // default argument and the second with false; the three schema scripts run before them.
  dm.MarkReplicatedChanges(session);
  session.ExecuteScript(pg ? kPostgreSQLSampleRowsText : kSQLiteSampleRowsText);
  dm.MarkReplicatedChanges(session, false);
}

}  // namespace Quillomar
