#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "db/sql/errors.h"

namespace Quillomar {

class TDbConnection;
class TDbDialect;

// One database session. The connect identifier chooses the backend:
//   sqlite:PATH, or a path ending in .db or .sqlite      -> SQLite file
//     (PATH is a plain file name, even when it begins with "file:")
//   postgresql://..., postgres://..., or libpq keywords  -> PostgreSQL
// Automatic commit is always off: nothing a session changes is kept until
// Commit. Work done outside StartTransaction runs in a transaction opened on
// demand that Commit or Rollback ends just the same.
class TDbSession {
 public:
  TDbSession();
  ~TDbSession();  // rolls back what was not committed
  TDbSession(const TDbSession&) = delete;
  TDbSession& operator=(const TDbSession&) = delete;

  // SQLite accepts and ignores the user and the password. A refused login,
  // an unknown identifier or a missing SQLite file fail with EDatabaseError
  // naming the identifier (never the password).
  void Connect(const std::string& user, const std::string& password, const std::string& sid);
  void Disconnect();
  bool Connected() const;

  // The name the server shows for this session (application_name on
  // PostgreSQL); used from the next Connect on.
  void SetInternalName(std::string name) { internalName_ = std::move(name); }
  const std::string& InternalName() const { return internalName_; }

  // SQLite only: how long a statement waits for another connection's lock
  // before it fails as a deadlock, which rolls the transaction back. Used
  // from the next Connect on.
  void SetBusyTimeout(int milliseconds) { busyTimeoutMs_ = milliseconds; }

  // Read committed on PostgreSQL; SQLite transactions are serializable and
  // take the write lock when they start (waiting up to the busy timeout).
  // Fails when a transaction was started and not yet ended; work already done
  // in the on-demand transaction becomes part of this one.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const;

  // Runs SQL text without binds or results; several statements are allowed.
  // For schema scripts.
  void ExecuteScript(std::string_view sql);

  const TDbDialect& Dialect() const;
  // The connect identifier with any password removed; for messages.
  const std::string& DisplayName() const { return displayName_; }

  // The open backend connection; fails when not connected.
  std::shared_ptr<TDbConnection> Connection() const;

 private:
  std::shared_ptr<TDbConnection> connection_;
  std::string internalName_ = "Quillomar";
  std::string displayName_;
  int busyTimeoutMs_ = 5000;
};

// Scope guard: starts a transaction and rolls it back on the way out unless
// Commit was called.
class TDbTransaction {
 public:
  explicit TDbTransaction(TDbSession& session);
  ~TDbTransaction();
  TDbTransaction(const TDbTransaction&) = delete;
  TDbTransaction& operator=(const TDbTransaction&) = delete;

  void Commit();

 private:
  TDbSession& session_;
  bool done_ = false;
};

}  // namespace Quillomar
