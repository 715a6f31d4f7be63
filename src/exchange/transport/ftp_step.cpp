/*
 * Opens the FTP connection of one transfer step: the constructor connects, enters the step's
 * remote folder and takes one listing, logging each stage and the client's command trace at debug
 * level under the home directory. The listing is a snapshot, and Find searches it rather than the
 * live folder, so files uploaded or deleted later in the step are not reflected.
 */
#include "exchange/transport/ftp_step.h"

#include <algorithm>
#include <cctype>

#include "app/core/worker.h"
#include "exchange/transport/transfer_steps.h"

namespace Quillomar {

std::string SiteName(const TFTPSiteConfig& site) {
  // Port 0 is shown as 21, the port FtpSettingsOf connects to.
  return site.Host + ":" + std::to_string(site.Port == 0 ? 21 : site.Port);
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Bytes are cast to unsigned char before std::tolower, since a negative char value is
           // undefined for it.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

TFtpStep::TFtpStep(TWorker& worker, const THomeDirConfig& homeDir, const TFTPSiteConfig& site,
                   const TTransferOptions& options, const std::string& folder)
    : worker_(worker), homeDir_(homeDir) {
  client_ = std::make_unique<TFtpClient>(FtpSettingsOf(site, options));
  client_->OnTrace = [this](const std::string& line) { Log(TLoggingLevel::DEBUG, line); };
  client_->OnProgress = options.OnProgress;
  Log(TLoggingLevel::DEBUG, "Connecting to FTP site " + SiteName(site));
  client_->Connect();
  // Describes the link for the log: the TLS version or "no TLS", plus ", MODE Z" when the client
  // reports that mode.
  std::string how = site.UseTLS ? client_->TlsVersion() : "no TLS";
  if (client_->ModeZ()) how += ", MODE Z";
  Log(TLoggingLevel::DEBUG, "Connected to FTP site " + SiteName(site) + " (" + how + ")");
  client_->ChangeDirectory(folder);
  Log(TLoggingLevel::DEBUG, "In the remote folder \"" + folder + "\"");
  listing_ = client_->List();
  Log(TLoggingLevel::DEBUG,
      std::to_string(listing_.size()) + " entries in the remote folder \"" + folder + "\"");
}

const TRemoteEntry* TFtpStep::Find(const std::string& name) const {
  for (const TRemoteEntry& entry : listing_)
    if (!entry.IsDirectory && EqualsIgnoringCase(entry.Name, name)) return &entry;
  return nullptr;
}

void TFtpStep::Log(TLoggingLevel level, const std::string& text) {
  worker_.LogMessage(level, &homeDir_, kTransportLogSource, text);
}

}  // namespace Quillomar
