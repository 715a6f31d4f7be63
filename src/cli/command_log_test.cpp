/*
 * Runs a private copy of the tool through a shell so that its log folder lands in the test's
 * folder. It then checks the daily log's path and mode, which entries reach it at which profile
 * level, and what goes to stderr.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar::Cli {
namespace {

const char* kConfig = R"(<?xml version="1.0"?>
<AppConfig>
  <Profiles>
    <Profile ProfileName="Branch 3" LoggingLevel="info">
      <Replication Role="CLIENT"/>
    </Profile>
  </Profiles>
</AppConfig>
)";

// A copy of the tool in a folder of its own, so that the log folder beside
// it is the test's.
class CommandLogTest : public ::testing::Test {
 protected:
  CommandLogTest() {
    std::filesystem::copy_file(QUILLOMAR_CLI, folder / "quillomar");
    // Grants the owner read, write and execute so that the shell can run the copy.
    std::filesystem::permissions(folder / "quillomar", std::filesystem::perms::owner_all);
    WriteWholeFile(folder / "q.xml", kConfig);
  }

  // Runs under umask 077, which must not narrow the log file's mode.
  TCommandResult Run(const std::string& arguments) {
    // The umask is set on the same shell line as the tool, so it applies only to that process.
    return RunCommand("umask 077; " + folder / "quillomar", arguments);
  }

  // The log files written so far.
  std::vector<std::string> LogFiles() {
    std::vector<std::string> files;
    // recursive_directory_iterator throws when logs does not exist, so a command that never opened
    // its log fails the test here.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "logs"))
      if (entry.is_regular_file()) files.push_back(entry.path().string());
    return files;
  }

  TTestFolder folder;
};

TEST_F(CommandLogTest, DbInitWritesTheDailyLogAtTheProfilesLevel) {
  TCommandResult result =
      Run("db init --sid " + folder / "site.db" + " --create --emitent 12 --filial 3 --config " +
          folder / "q.xml" + " --profile 'Branch 3'");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  // Characters 10 to 13 of the name are read as the year and 14 to 15 as the month, and the file
  // must sit in logs/<year>/<month>/ under the tool's folder.
  std::string name = ExtractFileName(files[0]);
  EXPECT_EQ(name.substr(0, 10), "quillomar_") << files[0];
  EXPECT_EQ(files[0],
            folder.Path() + "/logs/" + name.substr(10, 4) + "/" + name.substr(14, 2) + "/" + name);
  struct stat info;
  ASSERT_EQ(stat(files[0].c_str(), &info), 0);
  // The mode must be 0640 even under umask 077, so the tool's mode cannot come from the creation
  // mask alone.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  std::string log = ReadWholeFile(files[0]);
  EXPECT_NE(log.find(" Installing the site schema of issuer 12, branch 3 in " + folder / "site.db" +
                     "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" Installed the site schema of issuer 12, branch 3 in "), std::string::npos)
      << log;
  // The screen lines go to stderr.
  EXPECT_NE(result.err.find(" Installing the site schema of issuer 12, branch 3"),
            std::string::npos)
      << result.err;
}

TEST_F(CommandLogTest, AFailedCommandIsLoggedAndFlushedBeforeTheToolEnds) {
  // Without a profile only critical entries reach the file.
  TCommandResult result = Run("db init --sid " + folder / "site.db" +
                              " --create --emitent 1 --filial 1 --version 1.0-beta");
  // The --version value is expected to be rejected, which gives exit code 1 and logs the failure
  // at critical level.
  EXPECT_EQ(result.exitCode, 1);
  std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  std::string log = ReadWholeFile(files[0]);
  // The informational Installing line must be absent, because without a profile the level is the
  // CRITICAL default.
  EXPECT_EQ(log.find("Installing"), std::string::npos) << log;
  size_t failure = log.find(" db init failed: ");
  ASSERT_NE(failure, std::string::npos) << log;
  EXPECT_NE(log.find("\"1.0-beta\"", failure), std::string::npos) << log;
  // A trailing newline shows that the failure entry was written out completely before the process
  // ended.
  EXPECT_EQ(log.back(), '\n');
  // The failure is told once on stderr, by the tool itself.
  EXPECT_EQ(result.err.find("db init failed"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("quillomar: "), std::string::npos) << result.err;
}

TEST_F(CommandLogTest, AnUnknownProfileIsNamed) {
  TCommandResult result =
      Run("db init --sid " + folder / "site.db" + " --create --emitent 1 --filial 1 --config " +
          folder / "q.xml" + " --profile Other");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("has no profile named \"Other\""), std::string::npos) << result.err;
}

}  // namespace
}  // namespace Quillomar::Cli
