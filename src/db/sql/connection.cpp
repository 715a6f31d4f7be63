/*
 * Keeps the transaction bookkeeping shared by every backend: a NONE, IMPLICIT or EXPLICIT state, a
 * count of statements that changed data, and the registered open cursors. Commands call
 * BeforeStatement, AfterStatement and AfterFailure around each statement. StartTransaction, Commit
 * and Rollback act on the same state, and each end of a transaction closes the cursors.
 */
#include <algorithm>

#include "db/sql/backend.h"

namespace Quillomar {

void TDbConnection::CheckOpen() const {
  if (!IsOpen()) throw EDatabaseError("The session to \"" + displayName_ + "\" is not connected");
}

void TDbConnection::StartTransaction() {
  CheckOpen();
  if (state_ == TState::EXPLICIT)
    throw EDatabaseError("A transaction is already active on \"" + displayName_ + "\"");
  // An implicit transaction that is already open is adopted as explicit, without a new BEGIN and
  // with its change count kept.
  if (state_ == TState::NONE) {
    BeginTransaction();
    changesInTransaction_ = 0;
  }
  state_ = TState::EXPLICIT;
}

// Open queries close with the transaction even when they needed none, so that
// every backend behaves alike.
void TDbConnection::Commit() {
  CheckOpen();
  CloseCursors();
  if (state_ == TState::NONE) return;
  try {
    CommitTransaction();
  } catch (...) {
    // If the backend left its transaction despite the failure, the state is reset so the next
    // statement begins afresh; otherwise the state is kept.
    if (!BackendInTransaction()) ForgetTransaction();
    throw;
  }
  ForgetTransaction();
}

void TDbConnection::Rollback() {
  CheckOpen();
  CloseCursors();
  if (state_ == TState::NONE) return;
  try {
    RollbackTransaction();
  } catch (...) {
    if (!BackendInTransaction()) ForgetTransaction();
    throw;
  }
  ForgetTransaction();
}

void TDbConnection::BeforeStatement(bool changes) {
  CheckOpen();
  if (state_ == TState::NONE && (changes || ReadsNeedTransaction())) {
    BeginTransaction();
    state_ = TState::IMPLICIT;
    changesInTransaction_ = 0;
  }
}

void TDbConnection::AfterStatement(bool changes) {
  if (changes && state_ != TState::NONE) ++changesInTransaction_;
}

bool TDbConnection::AfterFailure() {
  // Nothing is lost while the backend still holds its transaction. A closed connection counts as
  // having ended it.
  if (state_ == TState::NONE || (IsOpen() && BackendInTransaction())) return false;
  bool lost = changesInTransaction_ > 0;
  ForgetTransaction();
  return lost;
}

void TDbConnection::ForgetTransaction() {
  state_ = TState::NONE;
  changesInTransaction_ = 0;
  CloseCursors();
}

void TDbConnection::RegisterCursor(TDbCommand* command) {
  if (std::find(cursors_.begin(), cursors_.end(), command) == cursors_.end())
    cursors_.push_back(command);
}

void TDbConnection::UnregisterCursor(TDbCommand* command) {
  cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), command), cursors_.end());
}

// The list is moved out before the loop, so cursors_ is already empty while each command ends, and
// changes to it cannot disturb the vector being walked.
void TDbConnection::CloseCursors() {
  std::vector<TDbCommand*> open;
  open.swap(cursors_);
  for (TDbCommand* command : open) command->EndedWithTransaction();
}

}  // namespace Quillomar
