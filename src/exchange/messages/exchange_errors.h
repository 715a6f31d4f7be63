#pragma once

#include <string>

#include "platform/exception.h"

namespace Quillomar {

// Any failure of the exchange logic: chain, order, missing data, a failed
// merge, a missing root certificate, the structure checks of a comparison.
class EReplicationError : public Exception {
 public:
  using Exception::Exception;
};

// A failure in the transfer part of a receive or send step; carries the
// message of the failure that caused it.
class EReplicationCommError : public EReplicationError {
 public:
  EReplicationCommError(const std::string& message, std::string cause = {})
      : EReplicationError(cause.empty() ? message : message + ": " + cause),
        cause_(std::move(cause)) {}

  const std::string& Cause() const { return cause_; }

 private:
  std::string cause_;
};

// An incomplete or inconsistent configuration, found before any work.
class EReplicationConfigError : public EReplicationError {
 public:
  using EReplicationError::EReplicationError;
};

// A request out of order on the server.
class EReplicationOrderError : public EReplicationError {
 public:
  using EReplicationError::EReplicationError;
};

// Reserved: nothing raises it, but the main window handles it like the others.
class EIntegrityError : public EReplicationError {
 public:
  using EReplicationError::EReplicationError;
};

// The exceptions as members of the replication manager: TReplicationManager
// derives from this, so callers write TReplicationManager::EReplicationError.
struct TReplicationExceptions {
  using EReplicationError = Quillomar::EReplicationError;
  using EReplicationCommError = Quillomar::EReplicationCommError;
  using EReplicationConfigError = Quillomar::EReplicationConfigError;
  using EReplicationOrderError = Quillomar::EReplicationOrderError;
  using EIntegrityError = Quillomar::EIntegrityError;
};

}  // namespace Quillomar
