/*
 * Builds the FTP client's settings from a configured site and the options of one transfer step,
 * and finds the default trusted-root file in the program's folder.
 */
#include "exchange/transport/ftp_site.h"

#include "crypto/data_protection.h"
#include "platform/paths.h"

namespace Quillomar {

std::string DefaultTrustedRootFile() {
  std::string path = JoinPath(ProgramFolder(), kTrustedRootFileName);
  return FileExists(path) ? path : std::string();
}

TFtpSettings FtpSettingsOf(const TFTPSiteConfig& site, const TTransferOptions& options) {
  TFtpSettings settings;
  settings.Host = site.Host;
  // Port 0 means unset and falls back to FTP's standard port, 21; SiteName in ftp_step.cpp applies
  // the same rule, so messages name the port actually used.
  settings.Port = site.Port == 0 ? 21 : site.Port;
  settings.Username = site.Username;
  settings.Password = site.UsablePassword();
  settings.Passive = site.Passive;
  settings.UseTLS = site.UseTLS;
  if (site.UseTLS && site.UseClientCert) {
    settings.CertFile = site.CertFilePath;
    settings.KeyFile = site.KeyFilePath;
    settings.KeyPassword =
        UnprotectPassword(site.KeyPassword, "The key password of FTP site \"" + site.Host + "\"");
  }
  settings.TrustedRootFile = options.TrustedRootFile;
  settings.TimeoutMs = options.TimeoutMs;
  return settings;
}

}  // namespace Quillomar
