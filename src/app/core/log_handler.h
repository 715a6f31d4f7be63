#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/file_handle.h"

namespace Quillomar {

// Fixed texts of the log files: <log directory><year>/<month>/quillomar_<year><month><day>.log
inline constexpr const char* kLogFolderName = "logs";
inline constexpr const char* kLogName = "quillomar";
// The day's file is created with exactly this mode, whatever the umask; the
// year and month folders with kLogFolderMode less the umask.
inline constexpr mode_t kLogFileMode = 0640;
inline constexpr mode_t kLogFolderMode = 0750;

// Writer of the daily log files. Entries are appended to the file of their
// own day (by the entry's time, not the clock) through a 64 KiB buffer; one
// lock guards everything, including the disk writes, so entries never
// interleave with the periodic flush.
class TLogHandler {
 public:
  static constexpr size_t kBufferSize = 65536;

  TLogHandler();
  // Flushes (a failure is dropped: nobody is left to report it to) and closes.
  ~TLogHandler();
  TLogHandler(const TLogHandler&) = delete;
  TLogHandler& operator=(const TLogHandler&) = delete;

  // The one handler of the process.
  static TLogHandler& Instance();

  // Holds the handler's lock for its scope.
  class TCriticalSectionRAII {
   public:
    explicit TCriticalSectionRAII(TLogHandler& handler) : guard_(handler.lock_) {}

   private:
    std::lock_guard<std::mutex> guard_;
  };

  // Keeps the path with a trailing separator.
  void SetLogDirectory(std::string_view path);
  std::string LogDirectory();

  // Appends the text unchanged (it carries its own line break) to the log
  // file of the calendar day of `time` (a local day number). Failures raise
  // Exception with a fixed text and the decimal errno. The year folder, the
  // month folder and the file are opened one by one inside the log
  // directory without following links: a link in place of any of them
  // fails the open (ELOOP), as does anything but a regular file (EINVAL).
  void WriteEntry(double time, std::string_view text);
  // Writes the buffered bytes; on failure they stay buffered.
  void Flush();

  // The open file's path (empty when none) and the buffered byte count.
  std::string OpenFileName();
  size_t BufferedCount();

  // The file path for a day, as WriteEntry forms it.
  std::string FileNameFor(int year, int month, int day);

 private:
  std::string PathFor(int year, int month, int day) const;
  void OpenLocked(int year, int month, int day);
  void FlushLocked();
  void CloseLocked();

  std::mutex lock_;
  TFileHandle file_;
  int32_t day_ = 0;
  int32_t month_ = 0;
  int32_t year_ = 0;
  std::string directory_;
  std::string fileName_;
  std::unique_ptr<char[]> buffer_;
  size_t count_ = 0;
};

// Flushes a handler every two seconds on a thread of its own: twenty sleeps
// of 100 ms (through the environment's SleepMs), each followed by a look at
// the stop request, so that stopping takes at most about one sleep. A failed
// flush keeps its bytes in the handler and is tried again at the next period.
class TPeriodicFlush {
 public:
  explicit TPeriodicFlush(TLogHandler& handler);
  // Stops and joins.
  ~TPeriodicFlush();
  TPeriodicFlush(const TPeriodicFlush&) = delete;
  TPeriodicFlush& operator=(const TPeriodicFlush&) = delete;

  static constexpr unsigned kSleepMs = 100;
  static constexpr int kSleepsPerFlush = 20;

  void Start();
  // Requests the stop and waits for the thread to end.
  void Stop();

  bool Running() const { return running_; }
  // The message of the last flush when it failed; empty once one succeeds.
  std::string Failure();

 private:
  void Run();
  void SetFailure(std::string text);

  TLogHandler& handler_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::mutex failureLock_;
  std::string failure_;
};

}  // namespace Quillomar
