/*
 * Tests the secret codec through the configuration classes. TMachineSecretCodec is installed in
 * SetUp and removed in TearDown, and configurations are saved to and loaded from files in a
 * per-test folder, whose text is then searched for clear secrets. The machine secret lives in that
 * folder through TMachineSecretOverride. One test saves under a second secret file to stand for
 * the owner of values protected elsewhere.
 */
#include "crypto/machine_secret_codec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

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
  // Uninstalling the codec keeps later tests in the process from using it.
  void TearDown() override { SetSecretCodec(nullptr); }

  // Builds one profile holding a database password, an exchange key and an FTP site with a
  // password and a key password.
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
  // Used to generate and reload a real private key for the exchange key.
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
  // Values that are not secret, such as the user name, stay in clear.
  EXPECT_NE(file.find("scott"), std::string::npos);
  // The key password is expected in the file exactly as it was set.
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
  // The same public key after reloading shows the exchange key text survived intact.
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
  // The quotes make only a whole attribute value match.
  EXPECT_EQ(file.find("\"tiger\""), std::string::npos);
  EXPECT_EQ(file.find("\"hunter2\""), std::string::npos);
  EXPECT_EQ(file.find("BwIAAAAkAAB"), std::string::npos);
  TAppConfig again;
  again.LoadFromFile(folder_ / "old.xml");
  // The protected file opens to the same clear values.
  EXPECT_EQ(again.Profiles[0].Database.Password, "tiger");
}

TEST_F(SecretsAtRest, SavingAgainKeepsTheProtectedTextOfUnchangedValues) {
  TAppConfig config;
  FillSecrets(config, "BwIAAAAkAAB");
  config.SaveToFile(folder_ / "a.xml");
  TAppConfig loaded;
  loaded.LoadFromFile(folder_ / "a.xml");
  loaded.SaveToFile(folder_ / "b.xml");
  // The files are byte-identical because Protect returns the text recorded at load for each
  // unchanged value; sealing afresh would give different text every time.
  EXPECT_EQ(ReadWholeFile(folder_ / "b.xml"), ReadWholeFile(folder_ / "a.xml"));

  // A changed value is sealed afresh; the others stay as they were.
  std::string before = ReadWholeFile(folder_ / "b.xml");
  loaded.Profiles[0].Database.Password = "new-db-pass";
  loaded.SaveToFile(folder_ / "b.xml");
  std::string after = ReadWholeFile(folder_ / "b.xml");
  EXPECT_NE(after, before);
  EXPECT_EQ(after.find("new-db-pass"), std::string::npos);
  // Returns the attribute from its name up to, but not including, the closing quote: for
  // Password="ABC" it gives Password="ABC.
  auto attribute = [](const std::string& xml, const std::string& element, const std::string& name) {
    size_t at = xml.find(name + "=\"", xml.find("<" + element));
    return xml.substr(at, xml.find('"', at + name.size() + 2) - at);
  };
  EXPECT_EQ(attribute(after, "FTPSite", "Password"), attribute(before, "FTPSite", "Password"));
  // Only the changed database password has new protected text.
  EXPECT_NE(attribute(after, "Database", "Password"), attribute(before, "Database", "Password"));
  TAppConfig reread;
  reread.LoadFromFile(folder_ / "b.xml");
  EXPECT_EQ(reread.Profiles[0].Database.Password, "new-db-pass");
}

TEST_F(SecretsAtRest, ValuesProtectedElsewhereAreKeptAsStoredAndCannotBeUsed) {
  // As saved by the owner of another secret: another user, sudo, another
  // state folder, another machine.
  std::string owners = folder_ / "owners-secret";
  std::string key = "BwIAAAAkAABSU0EyAAQAAAEAAQ";
  TAppConfig original;
  {
    // Saved under the owner's secret, which stays in force only inside this block.
    Testing::TMachineSecretOverride owner(owners);
    FillSecrets(original, key);
    original.SaveToFile(folder_ / "q.xml");
  }
  std::string stored = ReadWholeFile(folder_ / "q.xml");

  TAppConfig config;
  config.LoadFromFile(folder_ / "q.xml");
  TProfile& profile = config.Profiles[0];
  // The value loaded but could not be opened with this machine's secret.
  EXPECT_TRUE(IsProtectedElsewhere(profile.Database.Password));
  const struct {
    std::function<void()> use;
    const char* message;
  } uses[] = {
      {[&] { profile.Database.UsablePassword(); },
       "The database password was protected on another machine or by another user; enter it "
       "again"},
      {[&] { profile.Replication.UsableExchangeKey(); },
       "The site's private key (ExchangeKey) was protected on another machine or by another user; "
       "enter it again"},
      {[&] { profile.FTPSites[0].UsablePassword(); },
       "The password of FTP site \"ftp.example\" was protected on another machine or by another "
       "user; enter it again"},
  };
  for (const auto& use : uses) {
    try {
      use.use();
      ADD_FAILURE() << "no error: " << use.message;
    } catch (const ESecretUnavailable& error) {
      EXPECT_STREQ(error.what(), use.message);
    }
  }

  // Saved here, every value is written back exactly as it was stored, and a
  // value entered here is sealed with this machine's secret.
  config.SaveToFile(folder_ / "q.xml");
  // Text in protected form that did not open goes through Protect unchanged, so the file comes out
  // identical.
  EXPECT_EQ(ReadWholeFile(folder_ / "q.xml"), stored);
  profile.FTPSites.Add().Password = "entered-here";
  config.SaveToFile(folder_ / "q.xml");
  TAppConfig here;
  here.LoadFromFile(folder_ / "q.xml");
  // A value entered here is sealed and opened with this machine's secret.
  EXPECT_EQ(here.Profiles[0].FTPSites[1].UsablePassword(), "entered-here");

  // The owner still reads everything.
  Testing::TMachineSecretOverride owner(owners);
  TAppConfig back;
  back.LoadFromFile(folder_ / "q.xml");
  EXPECT_EQ(back.Profiles[0].Database.UsablePassword(), "db-pass-tiger");
  EXPECT_EQ(back.Profiles[0].FTPSites[0].UsablePassword(), "ftp-pass-hunter2");
  EXPECT_EQ(back.Profiles[0].Replication.UsableExchangeKey(), key);
  // For the owner, the value entered under the other secret is the one protected elsewhere.
  EXPECT_TRUE(IsProtectedElsewhere(back.Profiles[0].FTPSites[1].Password));
}

TEST_F(SecretsAtRest, ClearValuesAreUsable) {
  TDatabaseConfig database;
  database.LoadFromString("<Database Password=\"tiger\" />");
  // A clear value is usable as it stands and not counted as protected elsewhere.
  EXPECT_FALSE(IsProtectedElsewhere(database.Password));
  EXPECT_EQ(database.UsablePassword(), "tiger");
}

TEST_F(SecretsAtRest, SecretFileThatCannotBeUsedFailsTheLoadNamingIt) {
  TAppConfig config;
  FillSecrets(config, "BwIAAAAkAAB");
  config.SaveToFile(folder_ / "q.xml");
  // Mode 0644 lets others read the secret file, so loading fails with a message that names both
  // the configuration file and the secret file.
  ASSERT_EQ(::chmod((folder_ / "machine-secret").c_str(), 0644), 0);
  TAppConfig loaded;
  try {
    loaded.LoadFromFile(folder_ / "q.xml");
    FAIL() << "no error";
  } catch (const Exception& error) {
    std::string message = error.what();
    EXPECT_NE(message.find(folder_ / "q.xml"), std::string::npos) << message;
    EXPECT_NE(message.find("The machine secret file \"" + folder_ / "machine-secret" +
                           "\" is open to other users (mode 0644)"),
              std::string::npos)
        << message;
  }
}

}  // namespace
}  // namespace Quillomar
