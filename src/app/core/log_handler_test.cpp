#include "app/core/log_handler.h"

#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/date_time.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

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

TEST_F(LogHandlerTest, FileIsOpenedForAppendWithRestrictedMode) {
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

  std::atomic<int> sleeps{0};
  std::atomic<bool> release{false};
  TPeriodicFlush flush(handler, [&](unsigned ms) {
    EXPECT_EQ(ms, 100u);
    // Hold the thread at its 25th sleep, after one flush.
    if (++sleeps == 25)
      while (!release) std::this_thread::yield();
  });
  flush.Start();
  while (sleeps < 25) std::this_thread::yield();
  EXPECT_EQ(ReadWholeFile(handler.FileNameFor(2024, 5, 1)), "entry\n");
  EXPECT_TRUE(flush.Running());
  release = true;
  flush.Stop();
  EXPECT_FALSE(flush.Running());
  EXPECT_EQ(sleeps, 25);  // returned at the check after the sleep that was under way
  EXPECT_EQ(flush.Failure(), "");
}

TEST(PeriodicFlushTest, StoppingARealThreadTakesAboutOneSleep) {
  TLogHandler handler;
  TPeriodicFlush flush(handler);
  flush.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // let it be in a sleep
  auto start = std::chrono::steady_clock::now();
  flush.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

// The day's log file is a link to /dev/full, where every write fails with ENOSPC.
class FullDiskTest : public ::testing::Test {
 protected:
  FullDiskTest() {
    handler.SetLogDirectory(folder.Path());
    ForceDirectories(folder.Path() + "/2024/05");
    if (symlink("/dev/full", handler.FileNameFor(2024, 5, 1).c_str()) != 0) std::abort();
  }
  TTestFolder folder;
  TLogHandler handler;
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

TEST_F(FullDiskTest, AFailedPeriodicFlushEndsTheThread) {
  handler.WriteEntry(may1, "entry\n");
  TPeriodicFlush flush(handler, [](unsigned) {});
  flush.Start();
  while (flush.Running()) std::this_thread::yield();
  EXPECT_EQ(flush.Failure(), "Cannot write the log file, error " + std::to_string(ENOSPC));
  flush.Stop();
}

}  // namespace
}  // namespace Quillomar
