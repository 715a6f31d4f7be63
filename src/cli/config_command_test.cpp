/*
 * Exercises the config subcommands through the built tool. Init must create an owner-only file and
 * refuse an existing path. Show must print effective values with secrets masked. Resave must
 * rewrite the file in the model's form and keep a backup. A parameterized suite feeds bad files to
 * both show and resave; each must fail, name the file, leave it untouched and create no backup.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "platform/paths.h"

namespace Quillomar::Cli {
namespace {

// A hand-written file in loose form: a lowercase level, True and FALSE booleans, an FTP site under
// the element name Site, secrets in clear, and an OnlineReportInterval of 10, which the model
// raises to 30.
const char* kHandWritten = R"(<?xml version="1.0"?>
<AppConfig>
  <Profiles>
    <Profile ProfileName="Branch 7" LoggingLevel="info" AutoStart="True" FTPTryCount="3">
      <Database Protocol="direct" Host="db7" Port="1521" SID="sqlite:/srv/b7.db" User="repl" Password="s3cret"/>
      <Replication Role="CLIENT" Mode="AUTOMATIC" OnlineReportInterval="10" ExchangeKey="PRIVATEKEYTEXT" MakeOnlineReport="false">
        <HomeDir EmitentID="7" FilialID="2" Path="/srv/b7"/>
        <HomeDirs/>
      </Replication>
      <FTPSites>
        <FTPSite Host="ftp1" Port="21" Password="ftp-pass" Passive="true" IsCurrentServer="2" UseTLS="false" UseClientCert="false"/>
        <Site Host="ftp2" Passive="FALSE" UseTLS="true" UseClientCert="false"/>
      </FTPSites>
    </Profile>
  </Profiles>
</AppConfig>
)";

TEST(ConfigCommandTest, InitCreatesAProfileAndRefusesToOverwrite) {
  TTestFolder folder;
  std::string file = folder.File("q.xml");
  // The role is given in lowercase yet is shown as SERVER, so role parsing ignores case.
  TCommandResult created = RunCli("config init --config " + file + " --profile Main --role server");
  ASSERT_EQ(created.exitCode, 0) << created.err;
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The new file must be readable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  TCommandResult shown = RunCli("config show --config " + file);
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  auto json = nlohmann::json::parse(shown.out);
  EXPECT_EQ(json["Profiles"][0]["ProfileName"], "Main");
  EXPECT_EQ(json["Profiles"][0]["Replication"]["Role"], "SERVER");
  // No Path yet, so no folders, and none at the root of the filesystem.
  EXPECT_FALSE(json["Profiles"][0]["Replication"]["HomeDir"].contains("InboxFolder"));

  std::string before = ReadWholeFile(file);
  TCommandResult again = RunCli("config init --config " + file + " --profile Other --role CLIENT");
  EXPECT_NE(again.exitCode, 0);
  EXPECT_NE(again.err.find(file), std::string::npos) << again.err;
  EXPECT_EQ(ReadWholeFile(file), before);

  TCommandResult badRole =
      RunCli("config init --config " + folder.File("r.xml") + " --profile X --role PEER");
  EXPECT_NE(badRole.exitCode, 0);
  EXPECT_NE(badRole.err.find("PEER"), std::string::npos) << badRole.err;
  // A bad role fails before any file is written.
  EXPECT_FALSE(FileExists(folder.File("r.xml")));
}

TEST(ConfigCommandTest, ShowReportsEffectiveValuesFoldersAndHidesSecrets) {
  TTestFolder folder;
  std::string file = folder.File("q.xml");
  WriteWholeFile(file, kHandWritten);
  TCommandResult shown = RunCli("config show --config " + file);
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  // None of the three secret values may appear anywhere in the output; below they are reported as
  // (set).
  EXPECT_EQ(shown.out.find("s3cret"), std::string::npos);
  EXPECT_EQ(shown.out.find("PRIVATEKEYTEXT"), std::string::npos);
  EXPECT_EQ(shown.out.find("ftp-pass"), std::string::npos);

  auto profile = nlohmann::json::parse(shown.out)["Profiles"][0];
  EXPECT_EQ(profile["LoggingLevel"], "INFO");
  EXPECT_EQ(profile["AutoStart"], true);
  EXPECT_EQ(profile["FTPTryCount"], 3);
  // FTPTryInterval and Interval are absent from the file, so the 60 shown for each is the model's
  // default.
  EXPECT_EQ(profile["FTPTryInterval"], 60);
  EXPECT_EQ(profile["Database"]["Password"], "(set)");
  EXPECT_EQ(profile["Database"]["Port"], 1521);
  EXPECT_EQ(profile["Replication"]["Interval"], 60);
  // The file says 10, but show reports the clamped value of 30.
  EXPECT_EQ(profile["Replication"]["OnlineReportInterval"], 30);
  EXPECT_EQ(profile["Replication"]["ExchangeKey"], "(set)");
  EXPECT_EQ(profile["Replication"]["ExchangeCertificate"], "");
  // The inbox and auxiliary folders are derived from the HomeDir Path /srv/b7 by appending a
  // subfolder name.
  EXPECT_EQ(profile["Replication"]["HomeDir"]["InboxFolder"], "/srv/b7/inbox");
  EXPECT_EQ(profile["Replication"]["HomeDir"]["AuxiliaryFolder"], "/srv/b7/auxiliary");
  ASSERT_EQ(profile["FTPSites"].size(), 2u);
  EXPECT_EQ(profile["FTPSites"][0]["IsCurrentServer"], 2);
  // The second site was written as a Site element, yet it is read as an FTP site with UseTLS true.
  EXPECT_EQ(profile["FTPSites"][1]["Host"], "ftp2");
  EXPECT_EQ(profile["FTPSites"][1]["UseTLS"], true);
}

TEST(ConfigCommandTest, ResaveWritesTheFileBackByTheRulesOfTheModelWithABackup) {
  TTestFolder folder;
  std::string file = folder.File("q.xml");
  WriteWholeFile(file, kHandWritten);
  TCommandResult resaved = RunCli("config resave --config " + file);
  ASSERT_EQ(resaved.exitCode, 0) << resaved.err;
  // The hand-written file had its secrets in clear: the backup keeps the
  // configuration, but with them protected.
  std::string backup = ReadWholeFile(file + ".bak");
  for (const char* secret : {"s3cret", "PRIVATEKEYTEXT", "ftp-pass"})
    EXPECT_EQ(backup.find(secret), std::string::npos) << secret << " in " << backup;
  EXPECT_EQ(RunCli("config show --config " + file + ".bak").out,
            RunCli("config show --config " + file).out);

  std::string xml = ReadWholeFile(file);
  // Enumerations and booleans come back as member names; the clamped online
  // report interval is stored; zero integers stay omitted; no store rules apply.
  EXPECT_NE(xml.find("LoggingLevel=\"INFO\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("Protocol=\"DIRECT\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("AutoStart=\"true\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("OnlineReportInterval=\"30\""), std::string::npos) << xml;
  // Interval was never set in the file and must still be absent after the save, even though show
  // reports 60 for it.
  EXPECT_EQ(xml.find(" Interval="), std::string::npos) << xml;
  // The Site element is written back under the name FTPSite.
  EXPECT_NE(xml.find("<FTPSite Host=\"ftp2\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("Host=\"db7\""), std::string::npos) << xml;

  // A second resave is stable.
  ASSERT_EQ(RunCli("config resave --config " + file).exitCode, 0);
  EXPECT_EQ(ReadWholeFile(file), xml);
  EXPECT_EQ(ReadWholeFile(file + ".bak"), xml);
}

struct TBadFileCase {
  const char* what;
  const char* content;
};

// Lets gtest print a case by its description in failure messages, instead of its raw bytes.
void PrintTo(const TBadFileCase& c, std::ostream* out) {
  *out << c.what;
}

class ConfigCommandBadFileTest : public ::testing::TestWithParam<TBadFileCase> {};

TEST_P(ConfigCommandBadFileTest, FailsNamingTheFileAndLeavesItUntouched) {
  TTestFolder folder;
  std::string file = folder.File("q.xml");
  WriteWholeFile(file, GetParam().content);
  for (const char* command : {"config show", "config resave"}) {
    TCommandResult result = RunCli(std::string(command) + " --config " + file);
    EXPECT_NE(result.exitCode, 0) << GetParam().what;
    EXPECT_NE(result.err.find(file), std::string::npos) << GetParam().what << ": " << result.err;
    EXPECT_EQ(ReadWholeFile(file), GetParam().content);
    // The absence of a .bak file shows that a file which fails to load is rejected before any
    // backup is made.
    EXPECT_FALSE(FileExists(file + ".bak"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigCommandBadFileTest,
    ::testing::Values(
        TBadFileCase{"malformed XML", "<AppConfig><Profiles></AppConfig>"},
        TBadFileCase{"wrong root", "<Settings/>"},
        TBadFileCase{
            "number out of range",
            "<AppConfig><Profiles><Profile FTPTryCount=\"2147483648\"/></Profiles></AppConfig>"},
        TBadFileCase{"decimal point",
                     "<AppConfig><Profiles><Profile><Replication "
                     "Interval=\"1.5\"/></Profile></Profiles></AppConfig>"},
        TBadFileCase{"unknown enumeration member",
                     "<AppConfig><Profiles><Profile><Replication "
                     "Role=\"PEER\"/></Profile></Profiles></AppConfig>"},
        TBadFileCase{"digit boolean",
                     "<AppConfig><Profiles><Profile AutoStart=\"0\"/></Profiles></AppConfig>"}));

TEST(ConfigCommandTest, UnreadableFileIsNamed) {
  TTestFolder folder;
  std::string missing = folder.File("nothing.xml");
  TCommandResult result = RunCli("config show --config " + missing);
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.err.find(missing), std::string::npos) << result.err;

  // A folder given as the file must also fail, with its path in the message.
  TCommandResult directory = RunCli("config show --config " + folder.Path());
  EXPECT_NE(directory.exitCode, 0);
  EXPECT_NE(directory.err.find(folder.Path()), std::string::npos) << directory.err;
}

TEST(ConfigCommandTest, EverySubcommandHasHelp) {
  for (const char* command :
       {"config show", "config resave", "config init", "config add-profile"}) {
    TCommandResult result = RunCli(std::string(command) + " --help");
    EXPECT_EQ(result.exitCode, 0) << command;
    EXPECT_NE(result.out.find("--config"), std::string::npos) << command;
  }
}

}  // namespace
}  // namespace Quillomar::Cli
