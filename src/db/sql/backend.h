#pragma once

// The backend side of the layer: what a backend implements. Callers use
// session.h and statement.h only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql/dialect.h"
#include "db/sql/errors.h"
#include "db/sql/value.h"

namespace Quillomar {

// SQL text translated to the backend's placeholders, with the distinct bind
// names in order of first use.
struct TTranslatedSql {
  std::string Text;
  std::vector<std::string> Names;
};

TTranslatedSql TranslateNamedBinds(std::string_view sql, const TDbDialect& dialect);

class TDbConnection;

// One prepared statement on one connection; also the cursor when it is a
// query.
class TDbCommand {
 public:
  virtual ~TDbCommand() = default;

  virtual const std::vector<TDbColumn>& Columns() = 0;
  virtual int64_t Execute(const std::vector<TDbParam>& params) = 0;
  virtual void Open(const std::vector<TDbParam>& params, size_t fetchRows) = 0;
  virtual bool Next() = 0;
  virtual bool Active() const = 0;
  // Ends the cursor; must not fail.
  virtual void Close() = 0;
  // The transaction the cursor was opened in has ended: close it, and make
  // the next Next fail rather than look like the end of the rows.
  virtual void EndedWithTransaction() = 0;

  // Whether a cursor may ask for its next batch of rows while the current
  // one is read; the caller then runs nothing else on the connection in
  // between. A backend without batches ignores it.
  virtual void SetReadAhead(bool /*on*/) {}

  virtual bool IsNull(size_t column) = 0;
  virtual std::string AsText(size_t column) = 0;
  virtual int64_t AsInteger(size_t column) = 0;
  virtual double AsFloat(size_t column) = 0;
  virtual double AsDateTime(size_t column) = 0;
  virtual std::string AsBytes(size_t column) = 0;
  virtual std::string AsDecimal(size_t column) = 0;

  // The same values without a copy per value, for readers of millions of
  // rows: the view lies in the backend's row or in `scratch`, and lasts until
  // the next Next, Close or use of `scratch`. A backend that holds the values
  // differently overrides these.
  virtual std::string_view TextView(size_t column, std::string& scratch) {
    return scratch = AsText(column);
  }
  virtual std::string_view BytesView(size_t column, std::string& scratch) {
    return scratch = AsBytes(column);
  }
  // A number as the backend holds it: null; a 64-bit integer, set in
  // `integer`; a finite double, set in `real`, standing for the shortest
  // decimal that reads back as it; or exact decimal text (as AsDecimal gives
  // it) in `decimal`.
  virtual TDbNumberForm ExactNumber(size_t column, int64_t& integer, double& real,
                                    std::string_view& decimal, std::string& scratch) {
    (void)integer;
    (void)real;
    if (IsNull(column)) return TDbNumberForm::NULL_VALUE;
    decimal = scratch = AsDecimal(column);
    return TDbNumberForm::DECIMAL;
  }
};

// One open connection. The base keeps the transaction state that every
// backend shares: the on-demand transaction, the cursors that its end closes
// and whether statements ran in it before a failure.
class TDbConnection {
 public:
  explicit TDbConnection(std::string displayName) : displayName_(std::move(displayName)) {}
  virtual ~TDbConnection() = default;

  const std::string& DisplayName() const { return displayName_; }
  virtual const TDbDialect& Dialect() const = 0;
  virtual bool IsOpen() const = 0;
  // Rolls back and closes; must not fail.
  virtual void Close() = 0;

  virtual std::unique_ptr<TDbCommand> Prepare(const TTranslatedSql& sql) = 0;
  virtual void ExecuteScript(std::string_view sql) = 0;

  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return state_ == TState::EXPLICIT; }

  // Called by commands: before a statement runs (changes: it may write), ...
  void BeforeStatement(bool changes);
  // ... after it ran, ...
  void AfterStatement(bool changes);
  // ... and after it failed (once the backend has cleaned up): when the
  // failure ended the transaction, forgets it and returns whether statements
  // that changed data were lost with it.
  bool AfterFailure();

  void RegisterCursor(TDbCommand* command);
  void UnregisterCursor(TDbCommand* command);

  // Fails when the connection was closed or lost.
  void CheckOpen() const;

 protected:
  virtual void BeginTransaction() = 0;
  virtual void CommitTransaction() = 0;
  virtual void RollbackTransaction() = 0;
  // Whether a statement that cannot change data still needs a transaction
  // around it (PostgreSQL cursors live in one).
  virtual bool ReadsNeedTransaction() const = 0;
  virtual bool BackendInTransaction() const = 0;
  void ForgetTransaction();
  void CloseCursors();

  std::string displayName_;

 private:
  enum class TState { NONE, IMPLICIT, EXPLICIT };
  TState state_ = TState::NONE;
  int64_t changesInTransaction_ = 0;
  std::vector<TDbCommand*> cursors_;
};

struct TConnectRequest {
  std::string User;
  std::string Password;
  std::string Identifier;
  std::string InternalName;
  int BusyTimeoutMs = 5000;
};

std::shared_ptr<TDbConnection> ConnectSQLite(const TConnectRequest& request,
                                             const std::string& path);
std::shared_ptr<TDbConnection> ConnectPostgreSQL(const TConnectRequest& request);

}  // namespace Quillomar
