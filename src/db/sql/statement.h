#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql/session.h"
#include "db/sql/value.h"

namespace Quillomar {

class TDbConnection;
class TDbCommand;

// A prepared SQL statement with Oracle-style named binds (:NAME, matched
// ignoring letter case; a name used twice is one bind). Prepared once, it can
// be executed any number of times with rebound values.
class TDbStatement {
 public:
  TDbStatement(TDbSession& session, std::string_view sql);
  virtual ~TDbStatement();
  TDbStatement(const TDbStatement&) = delete;
  TDbStatement& operator=(const TDbStatement&) = delete;

  TDbSession& Session() const { return session_; }
  const std::string& SQL() const { return sql_; }

  size_t ParamCount() const { return params_.size(); }
  TDbParam& ParamAt(size_t index) { return params_.at(index); }
  // The bind of that name; a name the SQL lacks fails with EDatabaseError.
  TDbParam& Param(std::string_view name);
  TDbParam* FindParam(std::string_view name);

  // Runs the statement and returns the number of rows it changed. A bind
  // without a value fails with its name.
  int64_t Execute();

 protected:
  void CheckParams() const;

  TDbSession& session_;
  std::string sql_;
  std::shared_ptr<TDbConnection> connection_;
  std::unique_ptr<TDbCommand> command_;
  std::vector<TDbParam> params_;
};

// A forward-only, read-only query. Column metadata is known after prepare;
// rows come from the backend in batches of FetchRows.
class TDbQuery : public TDbStatement {
 public:
  static constexpr size_t kDefaultFetchRows = 10000;

  TDbQuery(TDbSession& session, std::string_view sql);
  ~TDbQuery() override;

  const std::vector<TDbColumn>& Columns() const;
  // Index of the column of that name (letter case ignored); fails when none.
  size_t ColumnIndex(std::string_view name) const;

  size_t FetchRows() const { return fetchRows_; }
  void SetFetchRows(size_t rows) { fetchRows_ = rows == 0 ? 1 : rows; }
  // Lets the server make the next batch of rows while the current one is
  // read, for a caller that runs nothing else in the session while the
  // query is open: a later batch that fails would otherwise fail the
  // statements run in between.
  void SetReadAhead(bool on);

  // Runs the query; the first Next moves to the first row.
  void Open();
  // Moves to the next row; false after the last.
  bool Next();
  // Open and Next: false when the query returns no rows.
  bool OpenFirst() {
    Open();
    return Next();
  }
  bool Active() const;
  void Close();

  // Values of the current row. A null reads as empty text, zero or no bytes.
  bool IsNull(size_t column) const;
  std::string AsText(size_t column) const;
  int64_t AsInteger(size_t column) const;
  double AsFloat(size_t column) const;
  double AsDateTime(size_t column) const;  // day number from 1899-12-30
  std::string AsBytes(size_t column) const;
  // Exact decimal text of a numeric value ("-12.50", "12345678901234567890"),
  // without exponent; empty for null.
  std::string AsDecimal(size_t column) const;

  // AsText, AsBytes and AsDecimal without a copy per value, for readers of
  // many rows: the view lies in the current row or in `scratch` and lasts
  // until the next Next, Close or use of `scratch`.
  std::string_view TextView(size_t column, std::string& scratch) const;
  std::string_view BytesView(size_t column, std::string& scratch) const;
  // Null; a 64-bit integer in `integer` when the database holds one; a
  // finite double in `real` when it holds one that is not a whole number
  // below 2^53 (its value is the shortest decimal that reads back as it);
  // or else the exact decimal text in `decimal`. One call per value.
  TDbNumberForm ExactNumber(size_t column, int64_t& integer, double& real,
                            std::string_view& decimal, std::string& scratch) const;

 private:
  size_t fetchRows_ = kDefaultFetchRows;
};

}  // namespace Quillomar
