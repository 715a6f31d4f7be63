#pragma once

#include <exception>
#include <string>

#include "platform/exception.h"

namespace Quillomar {

// A failure reported by the database or by the access layer itself (a bind
// that the statement lacks, a session that is not connected). The message is
// the backend's text followed by its code; it never contains a password.
class EDatabaseError : public Exception {
 public:
  struct TDetails {
    std::string Code;              // SQLSTATE on PostgreSQL, the result code on SQLite
    bool Deadlock = false;         // see IsDeadlock
    bool TransactionLost = false;  // the backend rolled back earlier statements too
    bool ConnectionLost = false;
  };

  explicit EDatabaseError(const std::string& message) : Exception(message) {}
  EDatabaseError(const std::string& message, TDetails details)
      : Exception(message), details_(std::move(details)) {}

  const std::string& Code() const { return details_.Code; }
  bool Deadlock() const { return details_.Deadlock; }
  // The error rolled back the whole transaction, and with it statements that
  // ran before the failing one: re-running only that statement would not
  // restore them.
  bool TransactionLost() const { return details_.TransactionLost; }
  bool ConnectionLost() const { return details_.ConnectionLost; }

 private:
  TDetails details_;
};

// The statement was chosen as a deadlock victim, or could not get its locks:
// SQLSTATE 40P01 on PostgreSQL; SQLITE_BUSY or SQLITE_LOCKED on SQLite. On
// both the transaction is rolled back; when it had changed nothing before,
// the statement may succeed when run again (see TransactionLost).
bool IsDeadlock(const std::exception& error);

}  // namespace Quillomar
