#pragma once

#include <string>
#include <string_view>

#include "crypto/crypto.h"
#include "exchange/messages/meta_config.h"

namespace Quillomar {

// A meta configuration carries SQL the site runs, so it is loaded only from
// bytes whose embedded signature was checked with the authority's key, and
// from exactly those bytes: nothing is read twice, so nothing can be put in
// the file's place between the check and the use.

// Checks the content's embedded signature, then loads `meta` (freshly
// constructed) from the signed bytes of that content, never from what follows
// them unsigned. `name` names the file in messages.
// Signature failures raise as TCryptoSigner::VerifyContent does; content
// that is not a meta configuration raises Exception naming the file.
void LoadVerifiedMetaConfig(TMetaConfig& meta, std::string_view content, const std::string& name,
                            TCryptoProvider& provider, const TPublicKey& authorityKey);

// Reads the file once (ReadWholeFile) and loads it as above.
void LoadVerifiedMetaConfigFile(TMetaConfig& meta, const std::string& path,
                                TCryptoProvider& provider, const TPublicKey& authorityKey);

}  // namespace Quillomar
