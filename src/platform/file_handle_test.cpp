/*
 * Tests TFileHandle and the whole-file helpers in a fresh folder under the system temp directory,
 * created for each test and removed afterwards. The cases cover positioned reads at and past the
 * end, and stream writes mixed with seeks, positioned writes and truncation. Others check that
 * error messages carry the path, and that FIFOs, devices, folders and symbolic links are refused.
 * The rest cover exact modes for appended files under a strict umask, the read size limit, and
 * resident-memory reporting.
 */
#include "platform/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cerrno>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/exception.h"
#include "platform/files.h"
#include "platform/process_memory.h"
#include "platform/temp_file.h"

namespace Quillomar {
namespace {

class FileHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps concurrent test runs from sharing a folder.
    folder_ = std::filesystem::temp_directory_path() /
              ("qm-file-handle-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string File(const char* name) const { return (folder_ / name).string(); }

  std::filesystem::path folder_;
};

TEST_F(FileHandleTest, PositionedReadsStopAtTheEnd) {
  WriteWholeFile(File("a"), "0123456789");
  TFileHandle file = TFileHandle::OpenForReading(File("a"));
  EXPECT_EQ(file.Size(), 10u);
  char buffer[8];
  TIOResult read = file.ReadAt(buffer, 4, 3);
  EXPECT_EQ(read.Bytes, 4u);
  EXPECT_EQ(read.Error, 0);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  // Reading 8 bytes at offset 7 of the 10-byte file gets only bytes 7 to 9. At offset 50 it gets
  // nothing, without an error.
  read = file.ReadAt(buffer, 8, 7);
  EXPECT_EQ(read.Bytes, 3u);
  EXPECT_EQ(file.ReadAt(buffer, 8, 50).Bytes, 0u);
}

TEST_F(FileHandleTest, WritingSeekingAndTruncating) {
  TFileHandle file = TFileHandle::OpenForWriting(File("b"), true);
  file.Write("abcdef", 6);
  EXPECT_EQ(file.Position(), 6u);
  file.Seek(2);
  file.Write("XY", 2);
  EXPECT_EQ(file.WriteAt("Z", 1, 5).Bytes, 1u);
  file.Truncate(6);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  // Tracing the writes: "abcdef", then "XY" at position 2 gives "abXYef", then "Z" at offset 5
  // gives "abXYeZ". Truncating to 6 leaves the size unchanged.
  EXPECT_EQ(ReadWholeFile(File("b")), "abXYeZ");
  TFileHandle again = TFileHandle::OpenForWriting(File("b"), false);
  EXPECT_EQ(again.Size(), 6u);
  TFileHandle emptied = TFileHandle::OpenForWriting(File("b"), true);
  EXPECT_EQ(emptied.Size(), 0u);
}

TEST_F(FileHandleTest, FailuresNameTheFile) {
  // A missing file fails with ENOENT and a folder with EISDIR; both messages must contain the
  // path.
  for (const std::string& path : {File("missing"), folder_.string()}) {
    try {
      TFileHandle::OpenForReading(path);
      ADD_FAILURE() << path;
    } catch (const EOSError& error) {
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
}

TEST_F(FileHandleTest, TemporaryFilesAreUnlinkedAtOnce) {
  TFileHandle file = CreateUnlinkedTempFile(folder_.string(), "IEM_");
  // An empty folder right after creation shows the temporary name is already gone while the handle
  // stays usable.
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
  EXPECT_EQ(file.WriteAt("data", 4, 0).Bytes, 4u);
  char buffer[4];
  EXPECT_EQ(file.ReadAt(buffer, 4, 0).Bytes, 4u);
  EXPECT_THROW(CreateUnlinkedTempFile(File("missing"), "IEM_"), EOSError);
}

TEST(ProcessMemory, ReportsResidentMemory) {
  uint64_t before = ResidentMemory();
  EXPECT_GT(before, 0u);
  EXPECT_GE(PeakResidentMemory(), before);
  // Filling 64 MiB with ones touches every page so they count as resident, which is why the peak
  // must rise by at least 32 MiB.
  std::vector<char> block(64 << 20, 1);
  EXPECT_EQ(block[block.size() / 2], 1);
  EXPECT_GE(PeakResidentMemory(), before + (32 << 20));
  block = std::vector<char>();
#ifndef __SANITIZE_ADDRESS__  // the sanitizer keeps freed blocks in quarantine
  // The lowered peak is checked only when the reset reports that it worked.
  if (ResetPeakResidentMemory()) {
    EXPECT_LT(PeakResidentMemory(), before + (32 << 20));
  }
#endif
}

// Outside input may name a FIFO, a device or a folder: each fails at once
// with the reason, instead of hanging or reading until memory runs out.
TEST_F(FileHandleTest, OnlyRegularFilesAreOpenedForReading) {
  ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
  struct TCase {
    std::string path;
    const char* reason;
  };
  // /dev/zero would never reach an end. The FIFO and the device carry the program's own reason,
  // and the folder carries the system's text.
  for (const TCase& c : std::vector<TCase>{{File("fifo"), "not a regular file"},
                                           {"/dev/zero", "not a regular file"},
                                           {folder_.string(), "Is a directory"}}) {
    // Unary plus turns the captureless lambdas into plain function pointers, so both fit in one
    // initializer list.
    for (auto read : {+[](const std::string& p) { TFileHandle::OpenForReading(p); },
                      +[](const std::string& p) { ReadWholeFile(p); }}) {
      try {
        read(c.path);
        ADD_FAILURE() << c.path << " was opened";
      } catch (const EOSError& error) {
        EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find(c.path), std::string::npos) << error.what();
      }
    }
  }
}

TEST_F(FileHandleTest, AppendingCreatesWithTheExactModeAndLeavesAnExistingOne) {
  // Umask 077 would strip the group bits from 0640, so a resulting 0640 proves the mode was set
  // exactly; the subfolder itself gets 0750 less the umask.
  mode_t previous = ::umask(077);
  TFileHandle sub = TFileHandle::OpenFolder(folder_.string()).OpenSubfolder("sub", 0750);
  sub.OpenForAppendIn("log", 0640).Write("a", 1);
  ::umask(previous);
  struct stat info;
  ASSERT_EQ(::stat(File("sub/log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // After the owner changes the mode to 0600, appending again must leave it at 0600.
  ASSERT_EQ(::chmod(File("sub/log").c_str(), 0600), 0);
  sub.OpenForAppendIn("log", 0640).Write("b", 1);
  ASSERT_EQ(::stat(File("sub/log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadWholeFile(File("sub/log")), "ab");
}

// Inside a folder, a link in place of the name is never followed, and a
// FIFO never blocks the open.
TEST_F(FileHandleTest, OpensInsideAFolderRefuseLinksAndSpecialFiles) {
  WriteWholeFile(File("target"), "kept");
  std::filesystem::create_directory(File("dir"));
  ASSERT_EQ(::symlink(File("target").c_str(), File("file-link").c_str()), 0);
  ASSERT_EQ(::symlink(File("missing").c_str(), File("dangling").c_str()), 0);
  ASSERT_EQ(::symlink(File("dir").c_str(), File("dir-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
  TFileHandle folder = TFileHandle::OpenFolder(folder_.string());
  struct TCase {
    bool subfolder;
    const char* name;
    int error;
    const char* reason;
  };
  // A dangling link is refused rather than followed into creating its target. The FIFO has no
  // reader, so the non-blocking open gives ENXIO, and a regular file used as a subfolder gives
  // ENOTDIR.
  for (const TCase& c : std::vector<TCase>{{false, "file-link", ELOOP, "symbolic link"},
                                           {false, "dangling", ELOOP, "symbolic link"},
                                           {true, "dir-link", ELOOP, "symbolic link"},
                                           {false, "fifo", ENXIO, "No such device"},
                                           {true, "target", ENOTDIR, "Not a directory"}}) {
    try {
      if (c.subfolder)
        folder.OpenSubfolder(c.name, 0700);
      else
        folder.OpenForAppendIn(c.name, 0600).Write("x", 1);
      ADD_FAILURE() << c.name << " was opened";
    } catch (const EOSError& error) {
      EXPECT_EQ(error.ErrorCode(), c.error) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
      EXPECT_EQ(error.Path(), File(c.name));
    }
  }
  // Nothing may have been written through a link: the target is unchanged, the missing file was
  // not created, and the folder is still empty.
  EXPECT_EQ(ReadWholeFile(File("target")), "kept");
  EXPECT_FALSE(std::filesystem::exists(File("missing")));
  EXPECT_TRUE(std::filesystem::is_empty(File("dir")));
}

TEST_F(FileHandleTest, WholeFileReadsStopAtTheLimit) {
  WriteWholeFile(File("big"), std::string(1001, 'x'));
  // The limit is inclusive: 1001 bytes pass a limit of 1001 and fail a limit of 1000 with EFBIG.
  EXPECT_EQ(ReadWholeFile(File("big"), 1001).size(), 1001u);
  try {
    ReadWholeFile(File("big"), 1000);
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode(), EFBIG);
    EXPECT_NE(std::string(error.what()).find("larger than the limit of 1000 bytes"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace Quillomar
