#include "app/core/log_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/exception.h"
#include "platform/fake_env.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

// Waits on the real clock until `done` holds; false once `limitMs` have
// passed, so that a fault fails the test instead of hanging it.
bool WaitUntil(const std::function<bool()>& done, unsigned limitMs = 10'000) {
  TEnv& clock = TEnv::System();
  const uint64_t deadline = clock.NowMicros() + uint64_t{limitMs} * 1000;
  while (!done()) {
    if (clock.NowMicros() > deadline) return false;
    clock.SleepForMicroseconds(200);
  }
  return true;
}

// Everything under a folder, as paths relative to it.
std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    names.push_back(std::filesystem::relative(entry.path(), path).string());
  return names;
}

std::string Contents(const std::string& path) {
  return FileExists(path) ? ReadWholeFile(path) : std::string();
}

class LogHandlerTest : public ::testing::Test {
 protected:
  LogHandlerTest() { handler.SetLogDirectory(folder.Path()); }

  std::string FileOf(int year, int month, int day) { return handler.FileNameFor(year, month, day); }

  TTestFolder folder;
  TLogHandler handler;
  const double may1 = EncodeDate(2024, 5, 1) + 0.5;
};

TEST_F(LogHandlerTest, DirectoryKeepsOneTrailingSeparator) {
  handler.SetLogDirectory("/var/log/q");
  EXPECT_EQ(handler.LogDirectory(), "/var/log/q/");
  handler.SetLogDirectory("/var/log/q/");
  EXPECT_EQ(handler.LogDirectory(), "/var/log/q/");
}

TEST_F(LogHandlerTest, FileNamesAreFormedFromTheDay) {
  EXPECT_EQ(FileOf(2024, 5, 1), folder.Path() + "/2024/05/quillomar_20240501.log");
}

TEST_F(LogHandlerTest, EntriesAreBufferedUntilFlushed) {
  handler.WriteEntry(may1, "first\n");
  handler.WriteEntry(may1 + 0.1, "second\n");
  EXPECT_EQ(handler.OpenFileName(), FileOf(2024, 5, 1));
  EXPECT_EQ(Contents(FileOf(2024, 5, 1)), "");
  EXPECT_EQ(handler.BufferedCount(), 13u);
  handler.Flush();
  EXPECT_EQ(Contents(FileOf(2024, 5, 1)), "first\nsecond\n");
  EXPECT_EQ(handler.BufferedCount(), 0u);
}

// The umask of the process changes for one scope.
class TUmask {
 public:
  explicit TUmask(mode_t mask) : previous_(umask(mask)) {}
  ~TUmask() { umask(previous_); }

 private:
  mode_t previous_;
};

TEST_F(LogHandlerTest, FileIsOpenedForAppendWithRestrictedMode) {
  // The documented mode holds whatever the umask of the process.
  TUmask strict(077);
  {
    TLogHandler earlier;
    earlier.SetLogDirectory(folder.Path());
    earlier.WriteEntry(may1, "before restart\n");
  }  // destruction flushes and closes
  handler.WriteEntry(may1, "after restart\n");
  handler.Flush();
  EXPECT_EQ(Contents(FileOf(2024, 5, 1)), "before restart\nafter restart\n");
  struct stat info;
  ASSERT_EQ(stat(FileOf(2024, 5, 1).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(LogHandlerTest, DayChangeClosesTheFirstFileBeforeTheNext) {
  double lastSecond = EncodeDate(2023, 12, 31) + EncodeTime(23, 59, 59, 0);
  double firstSecond = EncodeDate(2024, 1, 1) + EncodeTime(0, 0, 1, 0);
  handler.WriteEntry(lastSecond, "old year\n");
  handler.WriteEntry(firstSecond, "new year\n");
  // The first file reached the disk without a flush of its own.
  EXPECT_EQ(Contents(FileOf(2023, 12, 31)), "old year\n");
  EXPECT_EQ(handler.OpenFileName(), FileOf(2024, 1, 1));
  EXPECT_EQ(Contents(FileOf(2024, 1, 1)), "");
  handler.Flush();
  EXPECT_EQ(Contents(FileOf(2024, 1, 1)), "new year\n");
  EXPECT_TRUE(DirectoryExists(folder.Path() + "/2023/12"));
  EXPECT_TRUE(DirectoryExists(folder.Path() + "/2024/01"));
}

TEST_F(LogHandlerTest, BufferThresholds) {
  std::string almostFull(TLogHandler::kBufferSize - 1, 'a');
  handler.WriteEntry(may1, almostFull);
  EXPECT_EQ(handler.BufferedCount(), 65535u);
  EXPECT_EQ(Contents(FileOf(2024, 5, 1)).size(), 0u);

  // One more byte would reach 65536: the buffer is flushed first.
  handler.WriteEntry(may1, "b");
  EXPECT_EQ(Contents(FileOf(2024, 5, 1)).size(), 65535u);
  EXPECT_EQ(handler.BufferedCount(), 1u);

  // An entry of 64 KiB goes straight to the file, after what was buffered.
  std::string full(TLogHandler::kBufferSize, 'c');
  handler.WriteEntry(may1, full);
  EXPECT_EQ(handler.BufferedCount(), 0u);
  EXPECT_EQ(Contents(FileOf(2024, 5, 1)), almostFull + "b" + full);
}

TEST_F(LogHandlerTest, OpenFailureNamesTheErrorNumber) {
  // A regular file where the year folder should be: the open fails with ENOTDIR.
  WriteWholeFile(folder.Path() + "/2024", "");
  try {
    handler.WriteEntry(may1, "lost\n");
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open the log file, error " + std::to_string(ENOTDIR));
  }
  EXPECT_EQ(handler.OpenFileName(), "");
}

// A link in place of the day's file, or of its year or month folder, could
// lead the writes into a file or folder of another account.
TEST_F(LogHandlerTest, LinksInTheLogPathAreNeverFollowed) {
  struct {
    const char* link;  // in the log directory
    const char* to;    // in the other account's folder
  } cases[] = {
      {"2024/05/quillomar_20240501.log", "target"},
      {"2024/05/quillomar_20240501.log", "missing"},
      {"2024/05", ""},
      {"2024", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link + std::string(" -> ") + c.to);
    TTestFolder logs, other;
    TLogHandler handler;
    handler.SetLogDirectory(logs.Path());
    ForceDirectories(ExtractFileDir(logs / c.link));
    WriteWholeFile(other / "target", "kept\n");
    ASSERT_EQ(symlink(JoinPath(other.Path(), c.to).c_str(), (logs / c.link).c_str()), 0);
    try {
      handler.WriteEntry(may1, "forged\n");
      ADD_FAILURE() << "the entry was written";
    } catch (const Exception& error) {
      EXPECT_EQ(std::string(error.what()),
                "Cannot open the log file, error " + std::to_string(ELOOP));
    }
    handler.Flush();
    EXPECT_EQ(handler.OpenFileName(), "");
    EXPECT_EQ(ReadWholeFile(other / "target"), "kept\n");
    EXPECT_EQ(ListFolder(other.Path()), std::vector<std::string>{"target"});
  }
}

// A FIFO or a device in place of the day's file is not a log file; without a
// reader a FIFO would even block the open.
TEST_F(LogHandlerTest, OnlyARegularFileIsTakenAsTheDaysFile) {
  ForceDirectories(folder.Path() + "/2024/05");
  ASSERT_EQ(mkfifo(FileOf(2024, 5, 1).c_str(), 0600), 0);
  int reader = open(FileOf(2024, 5, 1).c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  try {
    handler.WriteEntry(may1, "entry\n");
    handler.Flush();
    ADD_FAILURE() << "the entry was written";
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot open the log file, error " + std::to_string(EINVAL));
  }
  char byte;
  EXPECT_LE(read(reader, &byte, 1), 0);
  close(reader);
}

TEST_F(LogHandlerTest, FlushWithoutFileDropsNothingWritten) {
  handler.Flush();  // nothing buffered, no file: nothing happens
  EXPECT_EQ(handler.BufferedCount(), 0u);
}

TEST(PeriodicFlushTest, FlushesAfterTwentySleepsAndStopsAtTheNextCheck) {
  TTestFolder folder;
  TLogHandler handler;
  handler.SetLogDirectory(folder.Path());
  const double day = EncodeDate(2024, 5, 1);
  handler.WriteEntry(day, "entry\n");

  TFakeEnv env;
  std::atomic<int> sleeps{0};
  std::atomic<bool> release{false};
  env.OnSleep = [&](uint64_t micros) {
    EXPECT_EQ(micros, 100'000u);
    // Hold the thread at its 25th sleep, after one flush.
    if (++sleeps == 25) {
      EXPECT_TRUE(WaitUntil([&] { return release.load(); }));
    }
  };
  TPeriodicFlush flush(handler);
  flush.Start();
  ASSERT_TRUE(WaitUntil([&] { return sleeps >= 25; }));
  EXPECT_EQ(ReadWholeFile(handler.FileNameFor(2024, 5, 1)), "entry\n");
  EXPECT_TRUE(flush.Running());
  release = true;
  flush.Stop();
  EXPECT_FALSE(flush.Running());
  EXPECT_EQ(sleeps, 25);  // returned at the check after the sleep that was under way
  EXPECT_EQ(flush.Failure(), "");
}

TEST(PeriodicFlushTest, StoppingARealThreadTakesAboutOneSleep) {
  TEnv& clock = TEnv::System();
  TLogHandler handler;
  TPeriodicFlush flush(handler);
  flush.Start();
  clock.SleepForMicroseconds(30'000);  // let it be in a sleep
  uint64_t start = clock.NowMicros();
  flush.Stop();
  EXPECT_LT(clock.NowMicros() - start, 1'000'000u);
}

// The disk under the day's file fills up after the file was opened, and may
// free up again: the handler's descriptor of the file is pointed at
// /dev/full, where every write fails with ENOSPC, and back.
class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handler.SetLogDirectory(folder.Path());
    handler.WriteEntry(may1, "");  // opens the day's file
    const auto file = std::filesystem::canonical(FileOf());
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path(), error) == file)
        descriptors.push_back(std::stoi(entry.path().filename().string()));
    }
    ASSERT_EQ(descriptors.size(), 1u);
    PointAt("/dev/full");
  }

  std::string FileOf() { return handler.FileNameFor(2024, 5, 1); }

  void PointAt(const std::string& path) {
    int replacement = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(replacement, 0);
    ASSERT_EQ(dup3(replacement, descriptors[0], O_CLOEXEC), descriptors[0]);
    close(replacement);
  }

  TTestFolder folder;
  TLogHandler handler;
  std::vector<int> descriptors;
  const double may1 = EncodeDate(2024, 5, 1);
};

TEST_F(FullDiskTest, AFailedFlushKeepsTheBytesAndNamesTheError) {
  handler.WriteEntry(may1, "entry\n");
  try {
    handler.Flush();
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot write the log file, error " + std::to_string(ENOSPC));
  }
  EXPECT_EQ(handler.BufferedCount(), 6u);
}

TEST_F(FullDiskTest, AFailedDirectWriteNamesTheError) {
  try {
    handler.WriteEntry(may1, std::string(TLogHandler::kBufferSize, 'x'));
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot write an entry to the log file, error " + std::to_string(ENOSPC));
  }
}

TEST_F(FullDiskTest, AFailedPeriodicFlushIsTriedAgainAtTheNextPeriod) {
  handler.WriteEntry(may1, "entry\n");
  TFakeEnv env;
  std::atomic<int> sleeps{0};
  std::atomic<bool> release{false};
  // Held at the first sleep after the first flush.
  env.OnSleep = [&](uint64_t) {
    if (++sleeps == TPeriodicFlush::kSleepsPerFlush + 1) {
      EXPECT_TRUE(WaitUntil([&] { return release.load(); }));
    }
  };
  TPeriodicFlush flush(handler);
  flush.Start();
  ASSERT_TRUE(WaitUntil([&] { return sleeps > TPeriodicFlush::kSleepsPerFlush; }));
  EXPECT_EQ(flush.Failure(), "Cannot write the log file, error " + std::to_string(ENOSPC));
  EXPECT_TRUE(flush.Running());
  EXPECT_EQ(handler.BufferedCount(), 6u);

  PointAt(FileOf());  // room on the disk again
  release = true;
  EXPECT_TRUE(WaitUntil([&] { return handler.BufferedCount() == 0; }));
  EXPECT_EQ(ReadWholeFile(FileOf()), "entry\n");
  EXPECT_TRUE(WaitUntil([&] { return flush.Failure().empty(); }));
  EXPECT_TRUE(flush.Running());
  flush.Stop();
}

}  // namespace
}  // namespace Quillomar
