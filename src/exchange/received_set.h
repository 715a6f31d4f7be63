#pragma once

#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "exchange/messages/meta_config.h"
#include "persist/config.h"

namespace Quillomar {

// A file set another site sent, as this site uses it. The sender can write
// into the folder the set arrived in at any moment, so the set's files are
// first copied into a private folder, the copy is checked, and only the copy
// is used afterwards: what was checked is what gets imported.
class TReceivedSet {
 public:
  // Copies the files named `required` (bare names, the meta file among them)
  // and the signature file from `folder` into a new private folder beneath
  // `privateRoot`. Checks the copy's batch signature with `senderKey`, which
  // must list every required name, then the meta file's embedded signature
  // with `authorityKey`, and loads the meta configuration from those checked
  // bytes. The first failure raises its own error and removes the copy.
  TReceivedSet(const std::string& folder, const std::string& signatureName,
               const std::vector<std::string>& required, const std::string& metaName,
               const std::string& privateRoot, TCryptoProvider& provider,
               const TPublicKey& senderKey, const TPublicKey& authorityKey);
  ~TReceivedSet();
  TReceivedSet(const TReceivedSet&) = delete;
  TReceivedSet& operator=(const TReceivedSet&) = delete;

  // The folder holding the checked copies.
  const std::string& Folder() const { return inbox_; }
  // The meta file's checked bytes, and the hash the batch signature recorded.
  const std::string& MetaContent() const { return metaContent_; }
  const std::string& MetaHash() const { return metaHash_; }
  // The meta configuration those bytes hold.
  TMetaConfig& Meta() { return meta_; }

  // A copy of the home directory whose InboxFolder is the private folder, for
  // the jobs that read a set from the InboxFolder.
  void PointInboxHere(const THomeDirConfig& homeDir, THomeDirConfig& copy) const;

 private:
  void Remove() noexcept;

  std::string root_;
  std::string inbox_;
  std::string metaContent_;
  std::string metaHash_;
  TMetaConfig meta_;
};

}  // namespace Quillomar
