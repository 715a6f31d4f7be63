/*
 * Tests ftp check against the test FTP server on its client-certificate port. SetUp gives the test
 * user an outbox holding one eight-byte response file and an empty inbox. WriteConfig saves a
 * profile whose first site is a dummy host, so --site 2 must select the test server. Check runs
 * the command with the test CA as SSL_CERT_FILE and kills it after 30 seconds.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "exchange/ftp/test_ftp_server.h"
#include "persist/config.h"

namespace Quillomar::Cli {
namespace {

using Testing::TTestFtpPort;
using Testing::TTestFtpUser;

class FtpCheckCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLOMAR_REQUIRE_FTP_SERVER();
    TTestFtpUser::MakeFolder(user_.Home() + "/outbox");
    TTestFtpUser::MakeFolder(user_.Home() + "/inbox");
    WriteWholeFile(user_.Home() + "/outbox/12_3_AB.rsp", "response");
  }

  // A configuration of one profile whose second site is the test server.
  void WriteConfig(const std::string& password) {
    // Host, port, certificate and key come from the test server's client-certificate settings;
    // only the password differs between tests.
    TFtpSettings settings = user_.Settings(TTestFtpPort::CLIENT_CERT);
    TAppConfig config;
    TProfile& profile = config.Profiles.Add();
    profile.ProfileName = "client";
    // If this dummy first site were used instead of site 2, the connection would fail.
    profile.FTPSites.Add().Host = "unused.invalid";
    TFTPSiteConfig& site = profile.FTPSites.Add();
    site.Description = "test server";
    site.Host = settings.Host;
    site.Port = settings.Port;
    site.Username = settings.Username;
    site.Password = password;
    site.Passive = true;
    site.UseTLS = true;
    site.UseClientCert = true;
    site.CertFilePath = settings.CertFile;
    site.KeyFilePath = settings.KeyFile;
    site.KeyPassword = settings.KeyPassword;
    config.SaveToFile(folder_ / "config.xml");
  }

  // The test CA stands in for the system's store.
  TCommandResult Check() {
    return RunCli(
        "ftp check --config " + folder_ / "config.xml" + " --site 2 --timeout 10",
        "timeout -s KILL 30 env SSL_CERT_FILE=" + Testing::FtpVariable("QUILLOMAR_TEST_FTP_CA"));
  }

  TTestFtpUser user_;
  TTestFolder folder_;
};

TEST_F(FtpCheckCommand, ShowsTheLinkAndBothFolders) {
  WriteConfig(Testing::FtpVariable("QUILLOMAR_TEST_FTP_PASSWORD"));
  TCommandResult result = Check();
  ASSERT_EQ(result.exitCode, 0) << result.err;
  nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["Site"],
            user_.Settings().Host + ":" + Testing::FtpVariable("QUILLOMAR_TEST_FTP_CERT_PORT"));
  EXPECT_EQ(report["TLSVersion"], "TLSv1.2");
  EXPECT_EQ(report["ServerCertificate"], "CN=localhost");
  // No trusted root file is configured, so verification relies on the SSL_CERT_FILE store set in
  // Check.
  EXPECT_EQ(report["TrustedRoots"], "system store");
  EXPECT_EQ(report["ModeZ"], true);
  EXPECT_EQ(report["MLST"], true);
  ASSERT_EQ(report["ResponseFolder"]["Entries"].size(), 1u);
  EXPECT_EQ(report["ResponseFolder"]["Folder"], "outbox");
  EXPECT_EQ(report["ResponseFolder"]["Entries"][0]["Name"], "12_3_AB.rsp");
  // Eight bytes is the length of the text response written in SetUp.
  EXPECT_EQ(report["ResponseFolder"]["Entries"][0]["Size"], 8);
  EXPECT_EQ(report["RequestFolder"]["Folder"], "inbox");
  EXPECT_TRUE(report["RequestFolder"]["Entries"].empty());
}

TEST_F(FtpCheckCommand, FailsWithTheCauseAndWithoutThePassword) {
  WriteConfig("wrong-password-1234");
  TCommandResult result = Check();
  // A refused login exits with 1 and leaves stdout empty.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("refused the login of user \"" + user_.Name() + "\": 530"),
            std::string::npos)
      << result.err;
  // The wrong password must not appear anywhere on stderr.
  EXPECT_EQ(result.err.find("wrong-password-1234"), std::string::npos);
  EXPECT_TRUE(result.out.empty());
}

}  // namespace
}  // namespace Quillomar::Cli
