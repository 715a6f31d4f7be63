#pragma once

#include <string>
#include <string_view>

#include "db/sql/dialect.h"

namespace Quillomar {

// What a connect identifier (a profile's SID) names.
struct TConnectTarget {
  TDbBackend Backend = TDbBackend::SQLITE;
  std::string Location;  // SQLite: the file path; PostgreSQL: the URI or keyword string
};

// Fails with EDatabaseError listing the accepted forms when the identifier
// has none of them.
TConnectTarget ParseConnectIdentifier(const std::string& sid);

// Whether the text begins as libpq's "keyword = value ..." form.
bool IsKeywordString(std::string_view text);

// Whether the SQLite database file of a sqlite target's Location exists. The
// path is a plain file name, never a "file:" URI. Fails when something that
// is not a regular file (a device, a folder, a pipe) is there.
bool SQLiteFileExists(const std::string& path);

// Creates an empty SQLite database file for the identifier when there is none
// yet (a session never creates one, so a mistyped path is not taken for a new
// database). Fails for identifiers that do not name a SQLite file.
void CreateSQLiteDatabase(const std::string& sid);

}  // namespace Quillomar
