#pragma once

// The statements of issuer keys and code generation on the reference
// deployment's tables (deploy/sql/issuer-keys-*.sql); plain SQL that SQLite
// and PostgreSQL both run.

namespace Quillomar {

// Records that need a code, for :EMITENT_ID and :FILIAL_ID, in a fixed order:
// the text field, then the six integers I1 (issuer key id), I2 and I3 (the
// record for storing), I4, I5, I6 (the inputs w, v and u of the code).
inline constexpr const char* kRecordsNeedingCodeSQL =
    "SELECT \"RECORD_KIND\", \"KEY_ID\", \"RECORD_ID\", \"RECORD_PART\", \"INPUT_W\", "
    "\"INPUT_V\", \"INPUT_U\" FROM \"T_ISSUER_CODE\" "
    "WHERE \"EMITENT_ID\" = :EMITENT_ID AND \"FILIAL_ID\" = :FILIAL_ID AND \"CODE\" IS NULL "
    "ORDER BY \"RECORD_KIND\", \"RECORD_ID\", \"RECORD_PART\"";

// The issuer key rows: the key id and the 38-character key text.
inline constexpr const char* kIssuerKeyRowsSQL =
    "SELECT \"KEY_ID\", \"KEY_TEXT\" FROM \"T_ISSUER_KEY\" ORDER BY \"KEY_ID\"";

// Stores a record's code; a record that has one keeps it.
inline constexpr const char* kStoreCodeSQL =
    "UPDATE \"T_ISSUER_CODE\" SET \"CODE\" = :CODE WHERE \"RECORD_KIND\" = :RECORD_KIND "
    "AND \"RECORD_ID\" = :RECORD_ID AND \"RECORD_PART\" = :RECORD_PART AND \"CODE\" IS NULL";

// Adds an issuer key.
inline constexpr const char* kAddIssuerKeySQL =
    "INSERT INTO \"T_ISSUER_KEY\" (\"KEY_ID\", \"KEY_TEXT\") VALUES (:KEY_ID, :KEY_TEXT)";

}  // namespace Quillomar
