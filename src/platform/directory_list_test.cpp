/*
 * Tests ListDirectory on a fresh temporary folder. Hidden files, subfolders and symbolic links
 * must all appear, with their kinds and nanosecond write times. Paths that cannot be searched must
 * give false and leave the vector empty. The tests also check that DeleteFile names the path that
 * fails, and that a write time before the epoch survives being set and read back.
 */
#include "platform/directory_list.h"

#include <unistd.h>
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

class DirectoryListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-dir-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  const TDirectoryEntry* Find(const std::vector<TDirectoryEntry>& entries,
                              const std::string& name) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const TDirectoryEntry& e) { return e.Name == name; });
    return it == entries.end() ? nullptr : &*it;
  }

  std::string folder_;
};

TEST_F(DirectoryListTest, ListsFilesFoldersAndLinksWithTheirTimes) {
  WriteWholeFile(JoinPath(folder_, "file.exp"), "x");
  WriteWholeFile(JoinPath(folder_, ".hidden"), "x");
  ForceDirectories(JoinPath(folder_, "sub"));
  ASSERT_EQ(symlink(JoinPath(folder_, "sub").c_str(), JoinPath(folder_, "link").c_str()), 0);
  // The sub-second nanoseconds check that the fine part of the time passes through unchanged.
  const int64_t when = 1700000000LL * 1000000000 + 123456700;
  SetLastWriteTimeNs(JoinPath(folder_, "file.exp"), when);

  std::vector<TDirectoryEntry> entries;
  ASSERT_TRUE(ListDirectory(folder_, entries));
  // The four entries are file.exp, .hidden, sub and link.
  ASSERT_EQ(entries.size(), 4u);  // no "." or ".."
  ASSERT_NE(Find(entries, "file.exp"), nullptr);
  EXPECT_FALSE(Find(entries, "file.exp")->IsDirectory);
  EXPECT_EQ(Find(entries, "file.exp")->LastWriteNs, when);
  EXPECT_EQ(LastWriteTimeNs(JoinPath(folder_, "file.exp")), when);
  ASSERT_NE(Find(entries, ".hidden"), nullptr);
  ASSERT_NE(Find(entries, "sub"), nullptr);
  EXPECT_TRUE(Find(entries, "sub")->IsDirectory);
  ASSERT_NE(Find(entries, "link"), nullptr);
  // The link points at a folder, but it is described as itself because fstatat does not follow it.
  EXPECT_FALSE(Find(entries, "link")->IsDirectory) << "a link is not followed";
}

TEST_F(DirectoryListTest, FoldersThatCannotBeSearchedGiveFalse) {
  // The vector starts with one entry, to show that a failed listing still clears it.
  std::vector<TDirectoryEntry> entries{TDirectoryEntry{}};
  EXPECT_FALSE(ListDirectory(JoinPath(folder_, "missing"), entries));
  EXPECT_TRUE(entries.empty());
  WriteWholeFile(JoinPath(folder_, "plain"), "");
  EXPECT_FALSE(ListDirectory(JoinPath(folder_, "plain"), entries));
  // Both a plain file and a path below a plain file fail the listing.
  EXPECT_FALSE(ListDirectory(JoinPath(folder_, "plain/below"), entries));
}

TEST_F(DirectoryListTest, DeleteFileNamesTheFileThatFails) {
  std::string path = JoinPath(folder_, "gone.exp");
  try {
    DeleteFile(path);
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_EQ(error.Path(), path);
    EXPECT_EQ(error.ErrorCode(), ENOENT);
  }
}

TEST_F(DirectoryListTest, TimesBeforeTheEpochSurvive) {
  std::string path = JoinPath(folder_, "old");
  WriteWholeFile(path, "");
  // At -1.5 s the whole seconds and the nanosecond part fall on opposite sides of zero.
  SetLastWriteTimeNs(path, -1500000000LL);
  EXPECT_EQ(LastWriteTimeNs(path), -1500000000LL);
}

}  // namespace
}  // namespace Quillomar
