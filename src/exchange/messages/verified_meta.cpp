/*
 * Loads a meta configuration only from content that the authority key verifies; the file variant
 * reads the content from a path first.
 */
#include "exchange/messages/verified_meta.h"

#include "crypto/signers.h"
#include "platform/exception.h"
#include "platform/files.h"

namespace Quillomar {

void LoadVerifiedMetaConfig(TMetaConfig& meta, std::string_view content, const std::string& name,
                            TCryptoProvider& provider, const TPublicKey& authorityKey) {
  // Verification comes first and its errors propagate unchanged; only the verified content is
  // parsed.
  std::string_view signedContent =
      TCryptoSigner(provider, authorityKey).VerifyContent(content, name);
  try {
    meta.LoadFromString(signedContent);
  } catch (const std::exception& error) {
    // Parse errors are rethrown with the name added for context.
    throw Exception("Cannot load \"" + name + "\": " + error.what());
  }
}

void LoadVerifiedMetaConfigFile(TMetaConfig& meta, const std::string& path,
                                TCryptoProvider& provider, const TPublicKey& authorityKey) {
  // The path serves as the name in both verification and error messages.
  LoadVerifiedMetaConfig(meta, ReadWholeFile(path), path, provider, authorityKey);
}

}  // namespace Quillomar
