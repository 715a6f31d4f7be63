#pragma once

#include <memory>
#include <string>
#include <vector>

#include "exchange/ftp/ftp_client.h"
#include "exchange/transport/ftp_site.h"
#include "persist/config.h"

namespace Quillomar {

class TWorker;

// The connection of one transfer step: connected, in the step's remote
// folder, with that folder's listing. Commands are logged at debug level.
class TFtpStep {
 public:
  TFtpStep(TWorker& worker, const THomeDirConfig& homeDir, const TFTPSiteConfig& site,
           const TTransferOptions& options, const std::string& folder);

  TFtpClient& Client() { return *client_; }
  const std::vector<TRemoteEntry>& Listing() const { return listing_; }
  // The listed file of that name, compared ignoring letter case.
  const TRemoteEntry* Find(const std::string& name) const;
  void Log(TLoggingLevel level, const std::string& text);

 private:
  TWorker& worker_;
  const THomeDirConfig& homeDir_;
  std::unique_ptr<TFtpClient> client_;
  std::vector<TRemoteEntry> listing_;
};

// "host:port" of a site, as the steps' messages name it.
std::string SiteName(const TFTPSiteConfig& site);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

}  // namespace Quillomar
