/*
 * Checks that FtpSettingsOf copies the site and the step options into the client settings,
 * defaults the port, adds a client certificate only under both TLS and UseClientCert, and
 * unprotects the key password.
 */
#include "exchange/transport/ftp_site.h"

#include <gtest/gtest.h>

#include "crypto/data_protection.h"

namespace Quillomar {
namespace {

// Shared site values; each test sets the flags it exercises on top of them.
void Fill(TFTPSiteConfig& site) {
  site.Host = "ftp.example";
  site.Username = "client7";
  site.Password = "secret";
  site.CertFilePath = "/keys/client.crt";
  site.KeyFilePath = "/keys/client.key";
}

TEST(FtpSite, SettingsFollowTheSite) {
  TTransferOptions options;
  options.TimeoutMs = 1234;
  options.TrustedRootFile = "/roots.pem";
  TFTPSiteConfig site;
  Fill(site);
  site.Passive = true;
  TFtpSettings settings = FtpSettingsOf(site, options);
  EXPECT_EQ(settings.Host, "ftp.example");
  EXPECT_EQ(settings.Port, 21);  // a site without a port uses FTP's own
  EXPECT_EQ(settings.Username, "client7");
  EXPECT_EQ(settings.Password, "secret");
  EXPECT_TRUE(settings.Passive);
  EXPECT_FALSE(settings.UseTLS);
  EXPECT_EQ(settings.TimeoutMs, 1234);
  EXPECT_EQ(settings.TrustedRootFile, "/roots.pem");
  // A client certificate only with both TLS and UseClientCert.
  site.UseClientCert = true;
  // UseClientCert alone, without TLS, still leaves the certificate out.
  EXPECT_EQ(FtpSettingsOf(site, options).CertFile, "");
  site.UseTLS = true;
  site.UseClientCert = false;
  EXPECT_EQ(FtpSettingsOf(site, options).CertFile, "");
}

TEST(FtpSite, TheKeyPasswordIsUnprotectedOrTakenAsItIs) {
  TFTPSiteConfig site;
  Fill(site);
  site.Port = 2121;
  site.UseTLS = true;
  site.UseClientCert = true;
  site.KeyPassword = ProtectPassword("key pass");
  // Default options: the trusted root comes from DefaultTrustedRootFile and is not checked here.
  TFtpSettings settings = FtpSettingsOf(site, {});
  EXPECT_EQ(settings.Port, 2121);
  EXPECT_EQ(settings.CertFile, "/keys/client.crt");
  EXPECT_EQ(settings.KeyFile, "/keys/client.key");
  EXPECT_EQ(settings.KeyPassword, "key pass");
  // A value that was never protected is passed through unchanged rather than rejected.
  site.KeyPassword = "typed in clear";
  EXPECT_EQ(FtpSettingsOf(site, {}).KeyPassword, "typed in clear");
}

}  // namespace
}  // namespace Quillomar
