/*
 * Implements the session as a holder of at most one backend connection. Connect picks SQLite or
 * PostgreSQL from the parsed identifier. Transaction control, scripts and Dialect all go through
 * Connection, which throws while nothing is held. TDbTransaction starts a transaction when it is
 * built and rolls it back when destroyed unless its Commit has returned.
 */
#include "db/sql/session.h"

#include "db/sql/backend.h"
#include "db/sql/connect_id.h"
#include "db/sql/password_mask.h"

namespace Quillomar {

TDbSession::TDbSession() = default;

TDbSession::~TDbSession() {
  Disconnect();
}

void TDbSession::Connect(const std::string& user, const std::string& password,
                         const std::string& sid) {
  // Drops any current connection first, so a connect that throws below leaves the session
  // unconnected rather than still on the old target.
  Disconnect();
  // Set before connecting, so the "not connected" message names this identifier with its password
  // masked.
  displayName_ = MaskPasswords(sid);
  TConnectTarget target = ParseConnectIdentifier(sid);
  TConnectRequest request{user, password, sid, internalName_, busyTimeoutMs_};
  // Any identifier not parsed as SQLite falls through to PostgreSQL.
  if (target.Backend == TDbBackend::SQLITE)
    connection_ = ConnectSQLite(request, target.Location);
  else
    connection_ = ConnectPostgreSQL(request);
}

void TDbSession::Disconnect() {
  if (connection_) {
    connection_->Close();
    connection_.reset();
  }
}

bool TDbSession::Connected() const {
  return connection_ && connection_->IsOpen();
}

std::shared_ptr<TDbConnection> TDbSession::Connection() const {
  if (!connection_) {
    throw EDatabaseError(displayName_.empty()
                             ? std::string("The database session is not connected")
                             : "The session to \"" + displayName_ + "\" is not connected");
  }
  connection_->CheckOpen();
  return connection_;
}

void TDbSession::StartTransaction() {
  Connection()->StartTransaction();
}
void TDbSession::Commit() {
  Connection()->Commit();
}
void TDbSession::Rollback() {
  Connection()->Rollback();
}
bool TDbSession::InTransaction() const {
  return Connected() && connection_->InTransaction();
}
void TDbSession::ExecuteScript(std::string_view sql) {
  Connection()->ExecuteScript(sql);
}
const TDbDialect& TDbSession::Dialect() const {
  return Connection()->Dialect();
}

TDbTransaction::TDbTransaction(TDbSession& session) : session_(session) {
  session_.StartTransaction();
}

TDbTransaction::~TDbTransaction() {
  if (done_) return;
  try {
    // Rolls back only while still connected, so a guard outliving a Disconnect does not throw from
    // Connection.
    if (session_.Connected()) session_.Rollback();
  } catch (...) {
    // Already unwinding or the connection is gone: the server rolls back.
  }
}

void TDbTransaction::Commit() {
  session_.Commit();
  // Set only after Commit returns, so a commit that throws still leaves the destructor to attempt
  // the rollback.
  done_ = true;
}

}  // namespace Quillomar
