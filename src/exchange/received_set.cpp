/*
 * Builds a private, checked copy of a file set another site sent. The constructor copies the
 * signature file and the required files into a fresh folder, verifies the copy's batch signature
 * and then the meta file's embedded signature, and keeps the meta bytes and the configuration
 * loaded from them. Remove deletes the folder, both when construction fails and in the destructor.
 */
#include "exchange/received_set.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <cerrno>
#include <filesystem>

#include "crypto/signers.h"
#include "exchange/messages/verified_meta.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {

TReceivedSet::TReceivedSet(const std::string& folder, const std::string& signatureName,
                           const std::vector<std::string>& required, const std::string& metaName,
                           const std::string& privateRoot, TCryptoProvider& provider,
                           const TPublicKey& senderKey, const TPublicKey& authorityKey) {
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder with owner-only access,
  // giving a unique name beneath privateRoot.
  std::string pattern = JoinPath(privateRoot, ".received-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr)
    throw EOSError(errno, "Cannot create a private folder in", privateRoot);
  root_ = pattern;
  try {
    inbox_ = root_ + kInboxFolderText;
    if (::mkdir(inbox_.c_str(), 0700) != 0) throw EOSError(errno, "Cannot create folder", inbox_);
    CopyFile(JoinPath(folder, signatureName), JoinPath(inbox_, signatureName), 0600);
    for (const std::string& name : required)
      CopyFile(JoinPath(folder, name), JoinPath(inbox_, name), 0600);

    TCryptoBatchSigner signer(provider, senderKey);
    TVerifiedSet verified =
        signer.VerifySignatureFile(JoinPath(inbox_, signatureName), inbox_, required, metaHash_);
    // The meta bytes come from the verified set, not from a second read of the file, so they are
    // exactly the bytes the batch signature covered.
    metaContent_ = verified.File(metaName).Content;
    LoadVerifiedMetaConfig(meta_, metaContent_, JoinPath(folder, metaName), provider, authorityKey);
  } catch (...) {
    Remove();
    throw;
  }
}

TReceivedSet::~TReceivedSet() {
  Remove();
}

void TReceivedSet::PointInboxHere(const THomeDirConfig& homeDir, THomeDirConfig& copy) const {
  copy.Assign(homeDir);
  copy.Path = root_;
}

void TReceivedSet::Remove() noexcept {
  if (root_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
  root_.clear();
}

}  // namespace Quillomar
