/*
 * Tests the worker base through TJob, a subclass that only raises the protected events. The tests
 * cover the empty default events and the sender and arguments each handler receives. They check
 * logging through a TLogSink with the profile's level, and the order, skipping and error messages
 * of PrepareHomeFolders inside a temporary folder. They also check ConnectSession against SQLite,
 * an optional PostgreSQL server and a sealed password.
 */
#include "app/core/worker.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/log_sink.h"
#include "db/sql/connect_id.h"
#include "db/sql/errors.h"
#include "db/sql/session.h"
#include "db/sql/statement.h"
#include "persist/secret_codec.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

// Raises every event of the base, as a job would.
class TJob : public TWorker {
 public:
  using TWorker::TWorker;
  // Raises the five notify-style events in one fixed order with fixed numbers, which the handler
  // test matches exactly.
  void RaiseAll() {
    DoStarted();
    DoProgress(3, 9);
    DoStatus("first", "second");
    DoCounter(5, 7);
    DoFinished();
  }
};

// One recorded OnLog call, keeping the homeDir pointer so the test can compare it by address.
struct LogCall {
  TLoggingLevel level;
  std::string source, text;
  const THomeDirConfig* homeDir;
};

// Raising every event and logging with nothing assigned must not throw, which shows that empty
// handlers are skipped.
TEST(WorkerTest, EventsStartEmptyAndEmptyOnesAreSkipped) {
  TProfile profile;
  TJob job(profile);
  EXPECT_FALSE(job.Events.OnStarted || job.Events.OnFinished || job.Events.OnProgress ||
               job.Events.OnLog || job.Events.OnStatus || job.Events.OnCounter);
  EXPECT_EQ(&job.Owner(), &profile);
  job.RaiseAll();
  // A null homeDir is accepted when no handler is set.
  job.LogMessage(TLoggingLevel::CRITICAL, nullptr, "source", "nobody listens");
}

TEST(WorkerTest, TheLocalMetaFolderIsBesideTheProgramFromTheStart) {
  // Readers of the local meta configurations take the folder as it stands;
  // an empty one would send them to the current folder.
  TProfile profile;
  TJob job(profile);
  // The folder is set by the constructor alone, with no other call in between.
  EXPECT_EQ(job.LocalMetaFolder, JoinPath(ProgramFolder(), kLocalMetaFolderName));
}

TEST(WorkerTest, EventsReachTheirHandlersWithTheSender) {
  TProfile profile;
  TJob job(profile);
  std::vector<std::string> seen;
  job.Events.OnStarted = [&](TWorker& sender) {
    // Comparing addresses shows that the sender is the job itself and not a copy.
    seen.push_back(&sender == &job ? "started" : "?");
  };
  job.Events.OnFinished = [&](TWorker&) { seen.push_back("finished"); };
  job.Events.OnProgress = [&](TWorker&, int64_t position, int64_t maximum) {
    seen.push_back("progress " + std::to_string(position) + "/" + std::to_string(maximum));
  };
  job.Events.OnStatus = [&](TWorker&, const std::string& a, const std::string& b) {
    seen.push_back(a + "|" + b);
  };
  job.Events.OnCounter = [&](TWorker&, int64_t a, int64_t b) {
    seen.push_back("counter " + std::to_string(a) + " " + std::to_string(b));
  };
  job.RaiseAll();
  // The sequence follows the call order in RaiseAll, and the numbers 3/9 and 5 7 come through
  // unchanged.
  EXPECT_EQ(seen, (std::vector<std::string>{"started", "progress 3/9", "first|second",
                                            "counter 5 7", "finished"}));

  std::vector<LogCall> logged;
  job.Events.OnLog = [&](TWorker&, TLoggingLevel level, const std::string& source,
                         const std::string& text, const THomeDirConfig* homeDir) {
    logged.push_back({level, source, text, homeDir});
  };
  THomeDirConfig home;
  job.LogMessage(TLoggingLevel::WARNING, &home, "Job", "text");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, TLoggingLevel::WARNING);
  EXPECT_EQ(logged[0].source, "Job");
  EXPECT_EQ(logged[0].text, "text");
  // The home directory arrives as the same pointer that was passed in.
  EXPECT_EQ(logged[0].homeDir, &home);
}

TEST(WorkerTest, SinkBindingUsesTheProfilesLevel) {
  TTestFolder folder;
  TLogHandler handler;
  handler.SetLogDirectory(folder.Path());
  TLogSink sink(handler, [] { return 45413.5; });  // 01.05.2024 12:00
  TProfile profile;
  // The profile's level is WARNING, so the INFO message below it should not reach the file.
  profile.LoggingLevel = TLoggingLevel::WARNING;
  TJob job(profile);
  job.Events.OnLog = sink.LogEvent();
  // INFO is below the profile's WARNING level: it appears in the box text but not in the daily
  // file.
  job.LogMessage(TLoggingLevel::INFO, nullptr, "Job", "shown only");
  job.LogMessage(TLoggingLevel::WARNING, nullptr, "Job", "written too");
  // Entries stay buffered in the handler until this flush, so the file is read only afterwards.
  handler.Flush();
  EXPECT_EQ(ReadWholeFile(handler.FileNameFor(2024, 5, 1)), "01.05.2024 12:00:00 written too\n");
  EXPECT_EQ(sink.BoxText(), "01.05.2024 12:00:00 shown only\n01.05.2024 12:00:00 written too\n");
}

// Puts the home directory and the local meta folder inside a temporary folder, so no test touches
// the folder beside the program. Each log message is recorded as level name plus text.
class PrepareFoldersTest : public ::testing::Test {
 protected:
  PrepareFoldersTest() : job(profile) {
    home.Path = folder / "home";
    // Redirected below a subfolder named program, which one test blocks with a regular file.
    job.LocalMetaFolder = folder / "program/localmeta";
    job.Events.OnLog = [this](TWorker&, TLoggingLevel level, const std::string&,
                              const std::string& text, const THomeDirConfig* homeDir) {
      // Every message from PrepareHomeFolders must carry the home directory it was given.
      EXPECT_EQ(homeDir, &home);
      logged.push_back(std::string(EnumName(level)) + " " + text);
    };
  }

  // Lists the eight folders in the order PrepareHomeFolders creates them; the tests index into it
  // by that order.
  std::vector<std::string> Folders() {
    return {home.InboxFolder(),   home.OutboxFolder(), home.AuxiliaryFolder(),
            home.PendingFolder(), home.WorkFolder(),   home.ProcessedFolder(),
            home.ErrorFolder(),   job.LocalMetaFolder};
  }

  TTestFolder folder;
  // The profile is declared before the job, so it is already built when the initializer list
  // passes it to the job.
  TProfile profile;
  THomeDirConfig home;
  // Declared after folder, profile and home, so the job is destroyed before the folder it points
  // into is removed.
  TJob job;
  std::vector<std::string> logged;
};

TEST_F(PrepareFoldersTest, CreatesAllEightWithTheirParents) {
  job.PrepareHomeFolders(home);
  for (const std::string& path : Folders()) EXPECT_TRUE(DirectoryExists(path)) << path;
  // Parents such as the home folder and program are created along the way, and a successful pass
  // logs nothing but the single debug message.
  EXPECT_EQ(logged, std::vector<std::string>{"DEBUG Checking the folders of the home directory"});
  // Again, with everything in place: only the debug message.
  logged.clear();
  job.PrepareHomeFolders(home);
  // On the second pass every folder exists, so only the debug message is logged.
  EXPECT_EQ(logged.size(), 1u);
}

TEST_F(PrepareFoldersTest, TheFirstFailureStopsAndNamesItsFolder) {
  // A regular file in place of the auxiliary folder, the third of the eight.
  ForceDirectories(home.Path);
  // Creating the home folder first lets the inbox and outbox succeed, so the file at index 2 is
  // the first failure.
  WriteWholeFile(home.AuxiliaryFolder(), "");
  try {
    job.PrepareHomeFolders(home);
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()), "Cannot create the auxiliary folder \"" +
                                             home.AuxiliaryFolder() +
                                             "\": " + SystemErrorText(ENOTDIR));
  }
  std::vector<std::string> folders = Folders();
  // Folders 0 and 1 were created before the failure; the loop below shows that nothing from index
  // 3 on was attempted.
  EXPECT_TRUE(DirectoryExists(folders[0]));
  EXPECT_TRUE(DirectoryExists(folders[1]));
  for (size_t i = 3; i < folders.size(); ++i)
    EXPECT_FALSE(DirectoryExists(folders[i])) << folders[i];
}

TEST_F(PrepareFoldersTest, AHomeUnderARegularFileFailsAtTheInbox) {
  WriteWholeFile(folder / "file", "");
  // Every folder lies under a regular file, so the very first one, the inbox, fails.
  home.Path = folder / "file/home";
  try {
    job.PrepareHomeFolders(home);
    FAIL();
  } catch (const Exception& error) {
    // rfind with position 0 tests for a prefix, since the error text after the quoted path depends
    // on the system.
    EXPECT_EQ(std::string(error.what())
                  .rfind("Cannot create the inbox folder \"" + home.InboxFolder() + "\"", 0),
              0u)
        << error.what();
  }
}

TEST_F(PrepareFoldersTest, TheLocalMetaFolderIsLast) {
  // A regular file named program blocks only the local meta folder, the last of the eight.
  WriteWholeFile(folder / "program", "");
  try {
    job.PrepareHomeFolders(home);
    FAIL();
  } catch (const Exception& error) {
    EXPECT_NE(
        std::string(error.what()).find("local meta configurations \"" + job.LocalMetaFolder + "\""),
        std::string::npos);
  }
  // The error folder, seventh in order, exists: all seven home folders were made before the
  // failure.
  EXPECT_TRUE(DirectoryExists(home.ErrorFolder()));
}

TEST(WorkerSessionTest, ConnectSessionUsesTheProfileAndForcesTheLibraryProtocol) {
  TTestFolder folder;
  const std::string sid = "sqlite:" + (folder / "site.db");
  CreateSQLiteDatabase(sid);
  TProfile profile;
  // Starting from DIRECT shows that ConnectSession overwrites the protocol instead of keeping it.
  profile.Database.Protocol = TDatabaseProtocol::DIRECT;
  profile.Database.SID = sid;
  profile.Database.User = "scott";
  profile.Database.Password = "tiger";
  TJob job(profile);
  EXPECT_FALSE(job.Session().Connected());
  job.ConnectSession();
  EXPECT_TRUE(job.Session().Connected());
  EXPECT_EQ(profile.Database.Protocol, TDatabaseProtocol::LIBRARY);
  EXPECT_EQ(job.Session().InternalName(), kSessionInternalName);
  // The forced protocol reaches the profile's saved text, not only the object in memory.
  EXPECT_NE(profile.SaveToString().find("Protocol=\"LIBRARY\""), std::string::npos);

  // Automatic commit is off: a change is lost unless the job commits it.
  job.Session().ExecuteScript("CREATE TABLE t (x INTEGER); INSERT INTO t VALUES (1);");
  job.ConnectSession();  // disconnects first, which rolls back
  EXPECT_TRUE(job.Session().Connected());
  // The table from the uncommitted script is gone after the reconnect, so inserting into it fails.
  EXPECT_THROW(job.Session().ExecuteScript("INSERT INTO t VALUES (2);"), EDatabaseError);
}

TEST(WorkerSessionTest, ThePostgreSQLServerSeesTheInternalName) {
  const char* server = std::getenv("QUILLOMAR_TEST_PG");
  // The server test runs only when the environment variable names a server, and is skipped
  // otherwise.
  if (server == nullptr)
    GTEST_SKIP() << "QUILLOMAR_TEST_PG is not set (scripts/with-test-services sets it)";
  TProfile profile;
  profile.Database.SID = server;
  TJob job(profile);
  job.ConnectSession();
  // The server's application_name setting reports what the session set with SetInternalName.
  TDbQuery query(job.Session(), "SELECT current_setting('application_name') AS name");
  ASSERT_TRUE(query.OpenFirst());
  EXPECT_EQ(query.AsText(0), kSessionInternalName);
}

// A password sealed under another machine secret stays as stored; the worker
// must say so rather than log in with the sealed text.
TEST(WorkerSessionTest, APasswordProtectedElsewhereIsNotUsedToConnect) {
  // The machine-bound codec lives above this library; this one only marks
  // which texts are sealed.
  struct TMarkingCodec : TSecretCodec {
    std::string Protect(std::string_view clear) override { return std::string(clear); }
    std::optional<std::string> Unprotect(std::string_view) override { return std::nullopt; }
    bool IsProtected(std::string_view text) override { return text.starts_with("SEALED:"); }
  };
  // The codec is installed globally for this test and reset below so later tests do not see it.
  SetSecretCodec(std::make_shared<TMarkingCodec>());
  TTestFolder folder;
  TProfile profile;
  profile.Database.SID = "sqlite:" + (folder / "site.db");
  CreateSQLiteDatabase(profile.Database.SID);
  // The SEALED: prefix makes IsProtected true while Unprotect yields nothing, the case of a
  // password sealed elsewhere.
  profile.Database.Password = "SEALED:00FF";
  TJob job(profile);
  try {
    job.ConnectSession();
    ADD_FAILURE() << "connected with a sealed password";
  } catch (const ESecretUnavailable& error) {
    EXPECT_STREQ(error.what(),
                 "The database password was protected on another machine or by another user; "
                 "enter it again");
  }
  SetSecretCodec(nullptr);
  // The session stays disconnected after the password is refused.
  EXPECT_FALSE(job.Session().Connected());
}

TEST(WorkerSessionTest, AFailedConnectionReachesTheCaller) {
  TTestFolder folder;
  TProfile profile;
  profile.Database.SID = "sqlite:" + (folder / "missing.db");
  TJob job(profile);
  // Connecting to a SQLite database file that does not exist is expected to fail and leave the
  // session unconnected.
  EXPECT_THROW(job.ConnectSession(), EDatabaseError);
  EXPECT_FALSE(job.Session().Connected());
}

}  // namespace
}  // namespace Quillomar
