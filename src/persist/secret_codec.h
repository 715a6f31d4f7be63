#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exception.h"

namespace Quillomar {

// Protects secret properties (passwords, private keys) while they are in a
// file. The persistence layer knows only this interface; the signing
// subsystem supplies the machine-bound implementation at start-up.
class TSecretCodec {
 public:
  virtual ~TSecretCodec() = default;
  // The protected form of a value. A value already in the protected form is
  // returned as it is: it is one that did not unprotect here and must be
  // written back exactly as it was read.
  virtual std::string Protect(std::string_view clear) = 0;
  // The clear text, or nothing when `stored` does not unprotect here: it is
  // clear text, or protected on another machine or by another user (then
  // IsProtected tells it apart and the value is kept as stored).
  virtual std::optional<std::string> Unprotect(std::string_view stored) = 0;
  // Whether a text is in the protected form.
  virtual bool IsProtected(std::string_view text) = 0;
};

// Installs the process-wide codec; nullptr removes it (values stay as they are).
void SetSecretCodec(std::shared_ptr<TSecretCodec> codec);
std::shared_ptr<TSecretCodec> SecretCodec();

// A secret that cannot be used here: it was protected under another machine
// secret and kept as it was stored.
class ESecretUnavailable : public Exception {
 public:
  using Exception::Exception;
};

// Whether a loaded secret is still in the protected form, so that it did not
// unprotect with this machine's secret.
bool IsProtectedElsewhere(std::string_view value);

// The value, or ESecretUnavailable "<what> was protected on another machine
// or by another user; enter it again" when it is protected elsewhere.
const std::string& UsableSecret(const std::string& value, std::string_view what);

}  // namespace Quillomar
