#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Quillomar {

// Protects secret properties (passwords, private keys) while they are in a
// file. The persistence layer knows only this interface; the signing
// subsystem supplies the machine-bound implementation at start-up.
class TSecretCodec {
 public:
  virtual ~TSecretCodec() = default;
  virtual std::string Protect(std::string_view clear) = 0;
  // The clear text, or nothing when `stored` is not a protected value.
  virtual std::optional<std::string> Unprotect(std::string_view stored) = 0;
};

// Installs the process-wide codec; nullptr removes it (values stay as they are).
void SetSecretCodec(std::shared_ptr<TSecretCodec> codec);
std::shared_ptr<TSecretCodec> SecretCodec();

}  // namespace Quillomar
