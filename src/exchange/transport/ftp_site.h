#pragma once

#include <string>

#include "exchange/ftp/ftp_client.h"
#include "persist/config.h"

namespace Quillomar {

// The remote folders of a client's home directory as its FTP login sees
// them: the server publishes responses in its OutboxFolder and takes
// requests in its InboxFolder, and the login's home is the home directory.
inline constexpr const char* kResponseFolderName = "outbox";
inline constexpr const char* kRequestFolderName = "inbox";
// Uploads travel under this prefix and get their final names by renaming;
// the server's request search skips names that start with a dot.
inline constexpr const char* kTemporaryNamePrefix = ".part.";
// Roots that vouch for FTP servers, in the program's folder; without it the
// system's store is used.
inline constexpr const char* kTrustedRootFileName = "ftp-trusted-roots.pem";

// The trusted-root file in the program's folder when it exists, otherwise
// empty (the system's store).
std::string DefaultTrustedRootFile();

// How a transfer step connects, beyond the site's own settings.
struct TTransferOptions {
  int TimeoutMs = kDefaultFtpTimeoutMs;
  std::string TrustedRootFile = DefaultTrustedRootFile();
  // Bytes moved by the current file, for progress displays.
  std::function<void(uint64_t bytes)> OnProgress;
};

// The client settings of a site: its login password through the secret
// rule of the configuration, its key password unprotected (a password kept
// in clear is used as it is); the client certificate only with UseTLS and
// UseClientCert.
TFtpSettings FtpSettingsOf(const TFTPSiteConfig& site, const TTransferOptions& options);

}  // namespace Quillomar
