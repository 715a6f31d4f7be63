#include "crypto/machine_secret_codec.h"

#include <memory>

#include "crypto/data_protection.h"

namespace Quillomar {

std::string TMachineSecretCodec::Protect(std::string_view clear) { return ProtectPassword(clear); }

std::optional<std::string> TMachineSecretCodec::Unprotect(std::string_view stored) {
  return TryUnprotectPassword(stored);
}

void InstallMachineSecretCodec() { SetSecretCodec(std::make_shared<TMachineSecretCodec>()); }

}  // namespace Quillomar
