/*
 * Tests path helpers, whole-file operations, busy retries, the environment override and hex
 * conversion, using a scratch folder per file test and TFakeEnv to record sleeps and set the tick
 * count.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/exception.h"
#include "platform/fake_env.h"
#include "platform/files.h"
#include "platform/hex.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

TEST(PathsTest, JoinPathPutsExactlyOneSeparatorBetween) {
  struct {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {{"/a", "b", "/a/b"},   {"/a/", "b", "/a/b"}, {"/a", "/b", "/a/b"},
               {"/a/", "/b", "/a/b"}, {"", "b", "b"},       {"/", "b", "/b"}};
  for (const auto& c : cases)
    EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

TEST(PathsTest, SplitsNameAndFolder) {
  EXPECT_EQ(ExtractFileName("/srv/x/file.xml"), "file.xml");
  EXPECT_EQ(ExtractFileDir("/srv/x/file.xml"), "/srv/x");
  EXPECT_EQ(ExtractFileDir("/file.xml"), "/");
  EXPECT_EQ(ExtractFileDir("file.xml"), "");
}

TEST(PathsTest, ProgramFolderHoldsTheRunningProgram) {
  std::string folder = ProgramFolder();
  EXPECT_TRUE(DirectoryExists(folder));
  // The folder must hold the test binary itself, named qm_platform_tests.
  EXPECT_TRUE(FileExists(JoinPath(folder, "qm_platform_tests")));
}

class FilesTest : public ::testing::Test {
 protected:
  // Declared before folder_ so it exists when folder_ is initialized from its path.
  TTestFolder scratch_;
  std::string folder_ = scratch_.Path();
};

TEST_F(FilesTest, ForceDirectoriesCreatesParentsAndNamesTheFolderThatFails) {
  std::string deep = JoinPath(folder_, "a/b/c");
  ForceDirectories(deep);
  EXPECT_TRUE(DirectoryExists(deep));
  ForceDirectories(deep);  // existing folders are fine

  std::string plainFile = JoinPath(folder_, "plain");
  WriteWholeFile(plainFile, "x");
  try {
    // The regular file "plain" blocks the chain, so the error must name it rather than the deeper
    // folder asked for.
    ForceDirectories(JoinPath(plainFile, "sub/dir"));
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ENOTDIR);
    EXPECT_EQ(error.Path(), plainFile) << "the regular file in the way is named";
    EXPECT_NE(std::string(error.what()).find("Not a directory"), std::string::npos) << error.what();
  }
}

TEST_F(FilesTest, CopyFileSetsTheRequestedModeEvenOverAnExistingTarget) {
  std::string source = JoinPath(folder_, "source");
  std::string target = JoinPath(folder_, "target");
  WriteWholeFile(source, "content", 0644);
  // The target starts longer and with mode 0666, so the copy must truncate it and change the mode
  // of an existing file.
  WriteWholeFile(target, "older and longer content", 0666);
  CopyFile(source, target, 0600);
  EXPECT_EQ(ReadWholeFile(target), "content");
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FilesTest, AMoveWithoutReplacingKeepsTheTargetAndNamesTheSource) {
  std::string source = JoinPath(folder_, "source");
  std::string target = JoinPath(folder_, "target");
  WriteWholeFile(source, "new", 0644);
  WriteWholeFile(target, "old", 0644);
  try {
    // The failing move must leave both files in place, and the error names the source, not the
    // target.
    MoveFileNoReplace(source, target);
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), EEXIST);
    EXPECT_EQ(error.Path(), source);
  }
  EXPECT_EQ(ReadWholeFile(target), "old");
  // The replacing move then succeeds over the same target and removes the source name.
  MoveFileReplacing(source, target);
  EXPECT_EQ(ReadWholeFile(target), "new");
  EXPECT_FALSE(FileExists(source));
}

TEST_F(FilesTest, ReadingAMissingFileNamesIt) {
  std::string missing = JoinPath(folder_, "missing");
  try {
    ReadWholeFile(missing);
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), ENOENT);
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos);
  }
}

TEST(RetryWhileBusyTest, RetriesBusyErrorsUpToElevenAttemptsWithOneSecondWaits) {
  int calls = 0;
  TFakeEnv env;
  TBusyRetry retry;
  EXPECT_THROW(RetryWhileBusy(
                   [&] {
                     ++calls;
                     throw EOSError(EBUSY, "Cannot replace file", "/x");
                   },
                   retry),
               EOSError);
  EXPECT_EQ(calls, 11);
  // Eleven calls with ten waits between them; the fake records each sleep at 1000 units per
  // millisecond, so a one-second wait shows as 1'000'000.
  EXPECT_EQ(env.Sleeps(), std::vector<uint64_t>(10, 1'000'000));

  calls = 0;
  RetryWhileBusy(
      [&] {
        // Three ETXTBSY failures, then success on the fourth call: no exception escapes.
        if (++calls < 4) throw EOSError(ETXTBSY, "Cannot replace file", "/x");
      },
      retry);
  EXPECT_EQ(calls, 4);
}

TEST(RetryWhileBusyTest, PermissionErrorsFailAtOnce) {
  int calls = 0;
  TFakeEnv env;
  TBusyRetry retry;
  EXPECT_THROW(RetryWhileBusy(
                   [&] {
                     ++calls;
                     // EACCES is not a busy errno, so it passes through after a single call.
                     throw EOSError(EACCES, "Cannot replace file", "/x");
                   },
                   retry),
               EOSError);
  EXPECT_EQ(calls, 1);
}

TEST(EnvTest, OverrideIsInForceForItsLifetime) {
  {
    // The fake starts at 42'000 in the same units, which TickCount reports as 42 ms; sleeping
    // advances it.
    TFakeEnv fake(42'000);
    EXPECT_EQ(TickCount(), 42u);
    SleepMs(1500);
    EXPECT_EQ(TickCount(), 1542u);
    EXPECT_EQ(fake.Sleeps(), std::vector<uint64_t>{1'500'000});
  }
  // Leaving the scope restores the system environment.
  EXPECT_EQ(&TEnv::Current(), &TEnv::System());
}

TEST(EnvTest, TickCountWrapsLikeTheWindowsTickCount) {
  // A start of 2^32 milliseconds plus 5 reads back as 5: ticks wrap modulo 2^32.
  TFakeEnv fake((uint64_t{1} << 32) * 1000 + 5'000);
  EXPECT_EQ(TickCount(), 5u);
}

TEST(HexTest, UpperCaseAndEitherCaseOnReading) {
  EXPECT_EQ(BytesToHex(std::string("\x00\x1f\xab\xff", 4)), "001FABFF");
  std::string bytes;
  EXPECT_TRUE(HexToBytes("001fABff", bytes));
  EXPECT_EQ(bytes, std::string("\x00\x1f\xab\xff", 4));
  // "abc" fails for its odd length, "zz" for a non-digit.
  EXPECT_FALSE(HexToBytes("abc", bytes));
  EXPECT_FALSE(HexToBytes("zz", bytes));
}

}  // namespace
}  // namespace Quillomar
