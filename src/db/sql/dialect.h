#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Quillomar {

enum class TDbBackend { SQLITE, POSTGRESQL };

// The SQL that differs between backends. A new backend (ODBC to Oracle, say)
// brings its own subclass; callers only ever go through this interface.
class TDbDialect {
 public:
  virtual ~TDbDialect() = default;

  virtual TDbBackend Backend() const = 0;
  virtual std::string_view Name() const = 0;

  // A double-quoted identifier, embedded quotes doubled. Names from outside
  // the program only ever reach SQL this way.
  virtual std::string QuoteIdentifier(std::string_view name) const;

  // Inserts a row or updates the row with the same key, with one bind per
  // field named like the field. When every field is a key field an existing
  // row is left as it is.
  virtual std::string UpsertSql(std::string_view table, const std::vector<std::string>& fields,
                                const std::vector<std::string>& keys) const;

  // Column type that keeps date-times: DATETIME on SQLite (the values are
  // ISO texts), timestamp on PostgreSQL. Binds and reads convert from and
  // to day numbers either way.
  virtual std::string_view DateTimeColumnType() const = 0;

  // Placeholder of the n-th distinct bind (from 1) in the backend's own form.
  virtual std::string Placeholder(size_t number) const = 0;
};

}  // namespace Quillomar
