/*
 * Tests for the persistence layer: FTP site failover against a fake clock, replication and profile
 * defaults, home-directory folders, storing the main window's values, and saving and loading the
 * configuration file. FailoverTest drives one TProfile. Its TTicks member moves the tick count and
 * the fake clock together, so the profile's elapsed-time checks see the times the tests set.
 * ConfigFileTest works on a configuration file inside a scratch folder, so saves, backups and
 * failed loads can be checked on disk.
 */
#include "persist/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "persist/config_file.h"
#include "persist/profile_store.h"
#include "platform/fake_env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

// One minute in milliseconds, the unit of the tick values.
constexpr uint32_t kMinute = 60000;

// Fixture whose profile starts with no FTP sites; each test adds its own sites with WithSites.
class FailoverTest : public ::testing::Test {
 protected:
  // Milliseconds of the tick count; the fake clock follows it.
  struct TTicks {
    // The fake environment the clock lives in; it must outlive the TTicks.
    TFakeEnv& env;
    uint32_t value;
    // Assignment is the only place the clock moves: 90,000 ms sets the fake time to 90,000,000
    // microseconds.
    TTicks& operator=(uint32_t ms) {
      value = ms;
      env.SetNowMicros(uint64_t{ms} * 1000);
      return *this;
    }
    // Both go through operator=, so the fake clock follows every step; the arithmetic is uint32_t.
    TTicks& operator+=(uint32_t ms) { return *this = value + ms; }
    TTicks& operator-=(uint32_t ms) { return *this = value - ms; }
    operator uint32_t() const { return value; }
  };
  // Starts at 5,000,000 ms in microseconds, the same instant as now_ below.
  TFakeEnv env_{uint64_t{5'000'000} * 1000};
  TTicks now_{env_, 5'000'000};

  // Adds `count` sites with the hosts site0, site1 and so on, in that order, and returns the
  // fixture's profile.
  TProfile& WithSites(int count) {
    for (int i = 0; i < count; ++i) profile_->FTPSites.Add().Host = "site" + std::to_string(i);
    return *profile_;
  }
  // The main window's order: count the run, then ask for the site.
  std::string Run() {
    // The attempt is counted first, so a switch that this run's count allows already shows in the
    // returned host.
    profile_->CountFTPAttempt();
    return profile_->CurrentFTPSite()->Host;
  }
  std::unique_ptr<TProfile> profile_ = std::make_unique<TProfile>();
};

// Without sites there is nothing to mark, and the result is nullptr.
TEST_F(FailoverTest, NoSitesGivesNone) {
  EXPECT_EQ(profile_->CurrentFTPSite(), nullptr);
}

// The first lookup marks site0 with 1 and leaves the other sites at 0.
TEST_F(FailoverTest, FirstCallMarksTheFirstSite) {
  TProfile& profile = WithSites(3);
  EXPECT_EQ(profile.CurrentFTPSite()->Host, "site0");
  EXPECT_EQ(profile.FTPSites[0].IsCurrentServer, 1);
  EXPECT_EQ(profile.FTPSites[1].IsCurrentServer, 0);
}

TEST_F(FailoverTest, SwitchesOnlyAfterMoreThanTryCountRunsAndTheInterval) {
  TProfile& profile = WithSites(2);
  // With 1000 minutes elapsed, ten runs still stay on site0, so time alone never switches; more
  // than the try count is needed too.
  now_ += 1000 * kMinute;  // long past the interval from the start
  for (int run = 1; run <= 10; ++run) EXPECT_EQ(Run(), "site0") << "run " << run;
  // The clock is set back to 59 minutes after the start, and the count restarts from this point.
  now_ = 5'000'000 + 59 * kMinute;
  profile.ResetFTPAttempts();
  for (int run = 1; run <= 10; ++run) Run();
  // Run 11 passes the count of ten, but only 59 minutes have passed since the reset, so it stays.
  now_ += 59 * kMinute;
  EXPECT_EQ(Run(), "site0") << "run 11, but only 59 minutes";
  now_ += kMinute - 1;
  EXPECT_EQ(Run(), "site0") << "one millisecond short of 60 minutes";
  // At exactly 60 minutes, the switch happens: the attempts restart at 1 and FailoverClock takes
  // the time of the switch.
  now_ += 1;
  EXPECT_EQ(Run(), "site1");
  EXPECT_EQ(profile.FTPAttempts(), 1);
  EXPECT_EQ(profile.FailoverClock(), now_);
  EXPECT_EQ(profile.FTPSites[0].IsCurrentServer, 0);
  EXPECT_EQ(profile.FTPSites[1].IsCurrentServer, 1);
}

// A try count and interval of 0 make the first run switch. The marker 2 on the last site counts as
// current, so the switch wraps to site0 and clears site2.
TEST_F(FailoverTest, SwitchFromTheLastSiteWrapsToTheFirst) {
  TProfile& profile = WithSites(3);
  profile.FTPSites[2].IsCurrentServer = 2;
  profile.FTPTryCount = 0;
  profile.FTPTryInterval = 0;
  EXPECT_EQ(Run(), "site0");
  EXPECT_EQ(profile.FTPSites[2].IsCurrentServer, 0);
}

// Any non-zero marker counts as current, and the first marked site wins. The switch goes to the
// site after it and leaves only site1 marked.
TEST_F(FailoverTest, OfSeveralMarkedSitesTheFirstIsCurrentAndASwitchMovesToTheNext) {
  TProfile& profile = WithSites(3);
  profile.FTPSites[0].IsCurrentServer = 2;
  profile.FTPSites[1].IsCurrentServer = 2;
  EXPECT_EQ(profile.CurrentFTPSite()->Host, "site0");
  profile.FTPTryCount = 0;
  profile.FTPTryInterval = 0;
  EXPECT_EQ(Run(), "site1");
  EXPECT_EQ(profile.FTPSites[0].IsCurrentServer, 0);
  EXPECT_EQ(profile.FTPSites[1].IsCurrentServer, 1);
}

// The tick count goes back 61 minutes. Its absolute difference is still above the 60-minute
// interval of test 177, so the run switches.
TEST_F(FailoverTest, ElapsedTimeIsTheAbsoluteDifferenceOfWrappingTicks) {
  TProfile& profile = WithSites(2);
  profile.FTPSites[0].IsCurrentServer = 2;
  profile.FTPTryCount = 0;
  now_ -= 61 * kMinute;  // a tick count that went backwards still counts as elapsed
  EXPECT_EQ(Run(), "site1");
}

// The read accesses can report other values than the stored ones: a stored 10 reads 30, an unset
// value reads 120, and an unset Interval reads 60.
TEST(ReplicationConfigTest, IntervalAndOnlineReportIntervalReadAccess) {
  TReplicationConfig replication;
  replication.LoadFromString(R"(<Replication OnlineReportInterval="10"/>)");
  EXPECT_EQ(replication.OnlineReportInterval(), 30u);
  EXPECT_EQ(replication.Interval(), 60u);

  TReplicationConfig empty;
  EXPECT_EQ(empty.OnlineReportInterval(), 120u);
}

// The stored Interval of 0 is left out when saving. It reloads into the same XML, yet its read
// access still gives 60.
TEST(ReplicationConfigTest, StoredZeroIntervalIsOmittedAndReadsBackAsZero) {
  TReplicationConfig replication;
  std::string xml = replication.SaveToString();
  EXPECT_EQ(xml.find("Interval="), std::string::npos);
  TReplicationConfig back;
  back.LoadFromString(xml);
  EXPECT_EQ(back.SaveToString(), xml);
  EXPECT_EQ(back.Interval(), 60u);
}

// A try count of 0 is not written, so loading keeps the class default of ten.
TEST(ProfileTest, ZeroTryCountIsNotWrittenAndReadsBackAsTen) {
  TProfile profile;
  profile.FTPTryCount = 0;
  TProfile back;
  back.LoadFromString(profile.SaveToString());
  EXPECT_EQ(back.FTPTryCount, 10);
}

// The clock starts at 1000 ms and the two attempts are counted then. After 8999 ms more, Assign
// still copies the clock value of 1000, but it does not carry the archive flag.
TEST(ProfileTest, AssignCopiesFailoverStateButNotArchiveFlag) {
  TFakeEnv env(1000 * 1000);
  TProfile source;
  source.ArchiveExchangeFiles = true;
  source.CountFTPAttempt();
  source.CountFTPAttempt();
  env.Advance(8999 * 1000);
  TProfile target;
  target.Assign(source);
  EXPECT_EQ(target.FTPAttempts(), 2);
  EXPECT_EQ(target.FailoverClock(), 1000u);
  EXPECT_FALSE(target.ArchiveExchangeFiles);
}

// Each folder is the Path, a slash, and a fixed lower-case name.
TEST(HomeDirTest, FolderTextsAreAppendedToThePathUnchanged) {
  THomeDirConfig home;
  home.Path = "/srv/exchange/branch12";
  EXPECT_EQ(home.InboxFolder(), "/srv/exchange/branch12/inbox");
  EXPECT_EQ(home.WorkFolder(), "/srv/exchange/branch12/work");
  EXPECT_EQ(home.PendingFolder(), "/srv/exchange/branch12/pending");
  EXPECT_EQ(home.OutboxFolder(), "/srv/exchange/branch12/outbox");
  EXPECT_EQ(home.ProcessedFolder(), "/srv/exchange/branch12/processed");
  EXPECT_EQ(home.ErrorFolder(), "/srv/exchange/branch12/error");
  EXPECT_EQ(home.AuxiliaryFolder(), "/srv/exchange/branch12/auxiliary");
}

// For each of the three paths, all seven accessors must throw an Exception whose text contains the
// case's message. A returned folder is a test failure.
TEST(HomeDirTest, EmptyOrRelativePathFormsNoFolder) {
  THomeDirConfig home;
  home.EmitentID = 7;
  home.FilialID = 2;
  const struct {
    const char* path;
    const char* message;
  } cases[] = {
      {"",
       "The home directory of issuer 7, branch 2 has no Path; its exchange folders need an "
       "absolute path"},
      {"srv/b7",
       "The home directory of issuer 7, branch 2 has the relative Path \"srv/b7\"; its "
       "exchange folders need an absolute path"},
      {"./b7", "relative Path \"./b7\""},
  };
  using TAccessor = std::string (THomeDirConfig::*)() const;
  const TAccessor accessors[] = {
      &THomeDirConfig::InboxFolder,     &THomeDirConfig::WorkFolder,
      &THomeDirConfig::PendingFolder,   &THomeDirConfig::OutboxFolder,
      &THomeDirConfig::ProcessedFolder, &THomeDirConfig::ErrorFolder,
      &THomeDirConfig::AuxiliaryFolder,
  };
  for (const auto& c : cases) {
    home.Path = c.path;
    EXPECT_FALSE(home.HasAbsolutePath()) << c.path;
    for (TAccessor accessor : accessors) {
      try {
        std::string folder = (home.*accessor)();
        ADD_FAILURE() << "\"" << c.path << "\" gave " << folder;
      } catch (const Exception& error) {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
      }
    }
  }
  // "/" counts as absolute and is joined as it is, which gives a double slash.
  home.Path = "/";
  EXPECT_EQ(home.InboxFolder(), "//inbox");
}

// The file sets AutoStart, a Port and a try count. The store rules replace them: DIRECT becomes
// LIBRARY, Host and Port are cleared and left out of the XML, a try count of 0 and an interval of
// -4 become 1, and Path is ignored for SERVER.
TEST(ProfileStoreTest, StoreRulesOverrideWhateverTheFileSaid) {
  TProfile profile;
  profile.LoadFromString(R"(<Profile AutoStart="true" FTPTryCount="5">
      <Database Protocol="DIRECT" Host="db" Port="1521"/></Profile>)");
  TProfileFormValues values;
  values.Role = TReplicationRole::SERVER;
  values.Interval = "300";
  values.FTPTryCount = 0;
  values.FTPTryInterval = -4;
  values.EmitentID = "12";
  values.FilialID = "3";
  values.Path = "/ignored/for/server";
  StoreProfileFromWindow(profile, values);

  EXPECT_FALSE(profile.AutoStart);
  EXPECT_EQ(profile.Database.Protocol, TDatabaseProtocol::LIBRARY);
  EXPECT_TRUE(profile.Database.Host.empty());
  EXPECT_EQ(profile.Database.Port, 0);
  EXPECT_TRUE(profile.Replication.MakeOnlineReport);
  EXPECT_EQ(profile.FTPTryCount, 1);
  EXPECT_EQ(profile.FTPTryInterval, 1);
  EXPECT_EQ(profile.Replication.Interval(), 300u);
  EXPECT_EQ(profile.Replication.HomeDir.EmitentID, 12);
  EXPECT_TRUE(profile.Replication.HomeDir.Path.empty());

  std::string xml = profile.SaveToString();
  EXPECT_NE(xml.find("AutoStart=\"false\""), std::string::npos);
  EXPECT_NE(xml.find("Protocol=\"LIBRARY\""), std::string::npos);
  EXPECT_EQ(xml.find("Host="), std::string::npos);
  EXPECT_EQ(xml.find("Port="), std::string::npos);
  EXPECT_NE(xml.find("MakeOnlineReport=\"true\""), std::string::npos);
}

// "twelve" fails at EmitentID. Mode and SID were stored before it and stay, while FilialID comes
// after it and keeps 0.
TEST(ProfileStoreTest, BadNumberStopsAtThatFieldKeepingEarlierOnes) {
  TProfile profile;
  TProfileFormValues values;
  values.Mode = TReplicationMode::AUTOMATIC;
  values.Interval = "60";
  values.SID = "sqlite:/tmp/x.db";
  values.EmitentID = "twelve";
  values.FilialID = "3";
  EXPECT_THROW(StoreProfileFromWindow(profile, values), EConvertError);
  EXPECT_EQ(profile.Replication.Mode, TReplicationMode::AUTOMATIC);
  EXPECT_EQ(profile.Database.SID, "sqlite:/tmp/x.db");
  EXPECT_EQ(profile.Replication.HomeDir.FilialID, 0);
}

// Each test gets its own scratch folder, with file_ at the default file name inside it.
class ConfigFileTest : public ::testing::Test {
 protected:
  TTestFolder scratch_;
  std::string folder_ = scratch_.Path();
  std::string file_ = JoinPath(folder_, kConfigFileName);
};

// The second save moves the first save's exact bytes into the backup, and both files end up with
// mode 0600.
TEST_F(ConfigFileTest, SaveKeepsABackupOfThePreviousFileAndIsOwnerOnly) {
  TAppConfig config;
  config.Profiles.Add().ProfileName = "first";
  SaveConfiguration(config, file_);
  std::string firstContent = ReadWholeFile(file_);
  config.Profiles.Add().ProfileName = "second";
  SaveConfiguration(config, file_);

  EXPECT_EQ(ReadWholeFile(file_ + kConfigBackupSuffix), firstContent);
  for (const std::string& path : {file_, file_ + kConfigBackupSuffix}) {
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
  TAppConfig back;
  LoadConfiguration(back, file_);
  ASSERT_EQ(back.Profiles.Count(), 2u);
  EXPECT_EQ(back.Profiles[1].ProfileName, "second");
}

TEST_F(ConfigFileTest, FailedLoadLeavesConfigurationAndFileUntouched) {
  // The documents fail in order on broken XML, the wrong root element, a port above 65535, an
  // unknown enumeration name, and "1" as a boolean.
  const char* documents[] = {
      "<AppConfig><Profiles><Profile ProfileName=\"x\"</Profiles></AppConfig>",
      "<Configuration/>",
      "<AppConfig><Profiles><Profile><Database Port=\"65536\"/></Profile></Profiles></AppConfig>",
      "<AppConfig><Profiles><Profile LoggingLevel=\"LOUD\"/></Profiles></AppConfig>",
      "<AppConfig><Profiles><Profile AutoStart=\"1\"/></Profiles></AppConfig>",
  };
  // Each failure must leave both the in-memory profile and the file's bytes as they were.
  for (const char* document : documents) {
    WriteWholeFile(file_, document);
    TAppConfig config;
    config.Profiles.Add().ProfileName = "in memory";
    EXPECT_THROW(LoadConfiguration(config, file_), Exception) << document;
    ASSERT_EQ(config.Profiles.Count(), 1u);
    EXPECT_EQ(config.Profiles[0].ProfileName, "in memory");
    EXPECT_EQ(ReadWholeFile(file_), document);
  }
}

// The attempt count and the archive flag do not come back after a save and reload, so they restart
// at 0 and false.
TEST_F(ConfigFileTest, ReloadRestartsFailoverState) {
  TAppConfig config;
  TProfile& profile = config.Profiles.Add();
  profile.CountFTPAttempt();
  profile.ArchiveExchangeFiles = true;
  SaveConfiguration(config, file_);
  LoadConfiguration(config, file_);
  EXPECT_EQ(config.Profiles[0].FTPAttempts(), 0);
  EXPECT_FALSE(config.Profiles[0].ArchiveExchangeFiles);
}

}  // namespace
}  // namespace Quillomar
