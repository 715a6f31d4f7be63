#include "crypto/authority_key.h"

#include <sstream>
#include <string>

#include "crypto/authority_key_text.h"

namespace Quillomar {

std::string_view BuiltInAuthorityKeyText() {
  return kBuiltInAuthorityKeyText;
}

void LoadBuiltInAuthorityKey(TPublicKey& key) {
  std::istringstream stream{std::string(BuiltInAuthorityKeyText())};
  key.LoadFromStream(stream);
}

}  // namespace Quillomar
