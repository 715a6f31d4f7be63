#include "crypto/machine_secret_codec.h"

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto/data_protection.h"
#include "crypto/test_support.h"
#include "persist/config.h"

namespace Quillomar {
namespace {

// A configuration saved with the codec installed holds no secret in clear,
// and files written in clear before still load.
class SecretsAtRest : public ::testing::Test {
 protected:
  void SetUp() override { InstallMachineSecretCodec(); }
  void TearDown() override { SetSecretCodec(nullptr); }

  static void FillSecrets(TAppConfig& config, const std::string& key) {
    TProfile& profile = config.Profiles.Add();
    profile.ProfileName = "Branch 12";
    profile.Database.User = "scott";
    profile.Database.Password = "db-pass-tiger";
    profile.Replication.ExchangeKey = key;
    TFTPSiteConfig& site = profile.FTPSites.Add();
    site.Host = "ftp.example";
    site.Password = "ftp-pass-hunter2";
    site.KeyPassword = "0A0B0C";  // already in its own protected form
  }

  TTestFolder folder_;
  Testing::TMachineSecretOverride override_{folder_ / "machine-secret"};
  TCryptoProvider provider_;
};

TEST_F(SecretsAtRest, SavedConfigurationHoldsNoSecretInClear) {
  TPrivateKey key(provider_);
  key.Generate();
  std::string keyText = key.SaveToText();
  TAppConfig config;
  FillSecrets(config, keyText);
  config.SaveToFile(folder_ / "quillomar.xml");

  std::string file = ReadWholeFile(folder_ / "quillomar.xml");
  EXPECT_EQ(file.find("db-pass-tiger"), std::string::npos);
  EXPECT_EQ(file.find("ftp-pass-hunter2"), std::string::npos);
  // No line of the key text, in either spelling of its line feeds.
  for (size_t offset = 0; offset + 72 <= keyText.size(); offset += 73)
    EXPECT_EQ(file.find(keyText.substr(offset, 72)), std::string::npos) << offset;
  EXPECT_NE(file.find("scott"), std::string::npos);
  EXPECT_NE(file.find("KeyPassword=\"0A0B0C\""), std::string::npos);

  TAppConfig loaded;
  loaded.LoadFromFile(folder_ / "quillomar.xml");
  TProfile& profile = loaded.Profiles[0];
  EXPECT_EQ(profile.Database.Password, "db-pass-tiger");
  EXPECT_EQ(profile.FTPSites[0].Password, "ftp-pass-hunter2");
  EXPECT_EQ(profile.FTPSites[0].KeyPassword, "0A0B0C");
  EXPECT_EQ(profile.Replication.ExchangeKey, keyText);
  TPrivateKey reloaded(provider_);
  reloaded.LoadFromText(profile.Replication.ExchangeKey);
  EXPECT_EQ(reloaded.PublicKeyText(), key.PublicKeyText());
}

TEST_F(SecretsAtRest, ClearTextFileLoadsAndIsProtectedWhenSavedAgain) {
  // As written before secrets were protected, or edited by hand.
  WriteWholeFile(folder_ / "old.xml", R"(<?xml version="1.0"?>
<AppConfig>
  <Profiles>
    <Profile ProfileName="Old">
      <Database Protocol="LIBRARY" User="scott" Password="tiger" />
      <Replication Role="CLIENT" Mode="MANUAL" ExchangeKey="BwIAAAAkAAB" />
      <FTPSites>
        <FTPSite Host="ftp.example" Password="hunter2" Passive="false" UseTLS="false" UseClientCert="false" />
      </FTPSites>
    </Profile>
  </Profiles>
</AppConfig>
)");
  TAppConfig config;
  config.LoadFromFile(folder_ / "old.xml");
  TProfile& profile = config.Profiles[0];
  EXPECT_EQ(profile.Database.Password, "tiger");
  EXPECT_EQ(profile.FTPSites[0].Password, "hunter2");
  EXPECT_EQ(profile.Replication.ExchangeKey, "BwIAAAAkAAB");

  config.SaveToFile(folder_ / "old.xml");
  std::string file = ReadWholeFile(folder_ / "old.xml");
  EXPECT_EQ(file.find("\"tiger\""), std::string::npos);
  EXPECT_EQ(file.find("\"hunter2\""), std::string::npos);
  EXPECT_EQ(file.find("BwIAAAAkAAB"), std::string::npos);
  TAppConfig again;
  again.LoadFromFile(folder_ / "old.xml");
  EXPECT_EQ(again.Profiles[0].Database.Password, "tiger");
}

TEST_F(SecretsAtRest, SavingAgainKeepsTheProtectedTextOfUnchangedValues) {
  TAppConfig config;
  FillSecrets(config, "BwIAAAAkAAB");
  config.SaveToFile(folder_ / "a.xml");
  TAppConfig loaded;
  loaded.LoadFromFile(folder_ / "a.xml");
  loaded.SaveToFile(folder_ / "b.xml");
  EXPECT_EQ(ReadWholeFile(folder_ / "b.xml"), ReadWholeFile(folder_ / "a.xml"));

  // A changed value is sealed afresh; the others stay as they were.
  std::string before = ReadWholeFile(folder_ / "b.xml");
  loaded.Profiles[0].Database.Password = "new-db-pass";
  loaded.SaveToFile(folder_ / "b.xml");
  std::string after = ReadWholeFile(folder_ / "b.xml");
  EXPECT_NE(after, before);
  EXPECT_EQ(after.find("new-db-pass"), std::string::npos);
  auto attribute = [](const std::string& xml, const std::string& element, const std::string& name) {
    size_t at = xml.find(name + "=\"", xml.find("<" + element));
    return xml.substr(at, xml.find('"', at + name.size() + 2) - at);
  };
  EXPECT_EQ(attribute(after, "FTPSite", "Password"), attribute(before, "FTPSite", "Password"));
  EXPECT_NE(attribute(after, "Database", "Password"), attribute(before, "Database", "Password"));
  TAppConfig reread;
  reread.LoadFromFile(folder_ / "b.xml");
  EXPECT_EQ(reread.Profiles[0].Database.Password, "new-db-pass");
}

TEST_F(SecretsAtRest, ValueProtectedElsewhereIsTakenAsItIs) {
  std::string foreign;
  {
    Testing::TMachineSecretOverride otherMachine(folder_ / "other-secret");
    foreign = ProtectPassword("tiger");
  }
  TDatabaseConfig database;
  database.LoadFromString("<Database Password=\"" + foreign + "\" />");
  EXPECT_EQ(database.Password, foreign);
}

}  // namespace
}  // namespace Quillomar
