#pragma once

#include "platform/exception.h"

namespace Quillomar {

// A failure of the FTP connection: refused or lost connections, timeouts,
// TLS failures and error replies of the server. The message names the server
// and what was being done; it never carries a password.
class EFtpError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace Quillomar
