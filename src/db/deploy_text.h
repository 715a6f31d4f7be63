#pragma once

// The reference deployment compiled into the tool, so that `db init
// --with-sample` needs no files beside it: the business tables and their
// change capture (deploy/sql/capture-*.sql, made by `capture-script` from
// deploy/metaconfig.xml), the sample rows (deploy/sql/sample-*.sql) and the
// tables of the importer's fixed steps (deploy/sql/fixed-tables-*.sql) and
// the issuer keys with the records that get a code
// (deploy/sql/issuer-keys-*.sql).

namespace Quillomar {

extern const char* const kSQLiteSampleSchemaText;
extern const char* const kPostgreSQLSampleSchemaText;
extern const char* const kSQLiteSampleRowsText;
extern const char* const kPostgreSQLSampleRowsText;
extern const char* const kSQLiteFixedTablesText;
extern const char* const kPostgreSQLFixedTablesText;
extern const char* const kSQLiteIssuerKeySchemaText;
extern const char* const kPostgreSQLIssuerKeySchemaText;

}  // namespace Quillomar
