#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"
#include "platform/ticks.h"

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
  EXPECT_TRUE(FileExists(JoinPath(folder, "qm_platform_tests")));
}

class FilesTest : public ::testing::Test {
 protected:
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
  WriteWholeFile(target, "older and longer content", 0666);
  CopyFile(source, target, 0600);
  EXPECT_EQ(ReadWholeFile(target), "content");
  struct stat info;
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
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
  std::vector<unsigned> waits;
  TBusyRetry retry;
  retry.sleep = [&](unsigned ms) { waits.push_back(ms); };
  EXPECT_THROW(RetryWhileBusy(
                   [&] {
                     ++calls;
                     throw EOSError(EBUSY, "Cannot replace file", "/x");
                   },
                   retry),
               EOSError);
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(waits, std::vector<unsigned>(10, 1000));

  calls = 0;
  RetryWhileBusy(
      [&] {
        if (++calls < 4) throw EOSError(ETXTBSY, "Cannot replace file", "/x");
      },
      retry);
  EXPECT_EQ(calls, 4);
}

TEST(RetryWhileBusyTest, PermissionErrorsFailAtOnce) {
  int calls = 0;
  TBusyRetry retry;
  retry.sleep = [](unsigned) {};
  EXPECT_THROW(RetryWhileBusy(
                   [&] {
                     ++calls;
                     throw EOSError(EACCES, "Cannot replace file", "/x");
                   },
                   retry),
               EOSError);
  EXPECT_EQ(calls, 1);
}

TEST(TicksTest, OverrideReplacesTheSourceForItsLifetime) {
  {
    TTickOverride fixed([] { return 42u; });
    EXPECT_EQ(TickCount(), 42u);
  }
  EXPECT_NE(TickCount(), 42u);
}

}  // namespace
}  // namespace Quillomar
