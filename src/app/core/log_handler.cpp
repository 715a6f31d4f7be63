/*
 * Keeps one process-wide logger that buffers entries in memory and appends them to a file per day
 * under directory/year/month. Each public method takes the handler's critical section, and the
 * Locked helpers expect it to be held. WriteEntry picks the file from the entry's own time,
 * reopening when the day changes, flushes when the buffer would overflow and writes an entry too
 * large for it straight to the file. TPeriodicFlush runs a thread that calls Flush once a period
 * and keeps the last failure text for other threads to read.
 */
#include "app/core/log_handler.h"

#include <cstdio>
#include <cstring>

#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

[[noreturn]] void Fail(const char* text, int error) {
  throw Exception(std::string(text) + std::to_string(error));
}

constexpr const char* kOpenFailure = "Cannot open the log file, error ";
constexpr const char* kFlushFailure = "Cannot write the log file, error ";
constexpr const char* kDirectWriteFailure = "Cannot write an entry to the log file, error ";

// Pads to two digits, 3 giving "03"; the buffer holds any int.
std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

}  // namespace

TLogHandler::TLogHandler() : buffer_(new char[kBufferSize]) {}

TLogHandler::~TLogHandler() {
  TCriticalSectionRAII lock(*this);
  try {
    // A destructor must not throw, so a final flush failure is dropped and the file is closed
    // anyway.
    FlushLocked();
  } catch (const Exception&) {
  }
  CloseLocked();
}

TLogHandler& TLogHandler::Instance() {
  static TLogHandler handler;
  return handler;
}

void TLogHandler::SetLogDirectory(std::string_view path) {
  TCriticalSectionRAII lock(*this);
  directory_ = path;
  // The directory always ends with a separator, so PathFor can append to it; an empty path becomes
  // the separator alone.
  if (directory_.empty() || directory_.back() != kPathSeparator) directory_ += kPathSeparator;
}

std::string TLogHandler::LogDirectory() {
  TCriticalSectionRAII lock(*this);
  return directory_;
}

std::string TLogHandler::FileNameFor(int year, int month, int day) {
  TCriticalSectionRAII lock(*this);
  return PathFor(year, month, day);
}

std::string TLogHandler::PathFor(int year, int month, int day) const {
  // Year Y, month 3, day 9 gives the directory, then Y/03/, then kLogName followed by _Y0309.log.
  return directory_ + std::to_string(year) + kPathSeparator + TwoDigits(month) + kPathSeparator +
         kLogName + "_" + std::to_string(year) + TwoDigits(month) + TwoDigits(day) + ".log";
}

void TLogHandler::WriteEntry(double time, std::string_view text) {
  TCriticalSectionRAII lock(*this);
  TSystemTime parts = DecodeDateTime(time);
  // A file of another day is flushed and closed first, so each entry lands in the file of its own
  // date.
  if (file_.IsOpen() && (parts.Day != day_ || parts.Month != month_ || parts.Year != year_)) {
    FlushLocked();
    CloseLocked();
  }
  if (!file_.IsOpen()) OpenLocked(parts.Year, parts.Month, parts.Day);
  // Flushes when the entry would leave no spare byte; an entry still too large for the empty
  // buffer skips it and is written to the file directly.
  if (text.size() + count_ > kBufferSize - 1) FlushLocked();
  if (text.size() + count_ < kBufferSize) {
    std::memcpy(buffer_.get() + count_, text.data(), text.size());
    count_ += text.size();
  } else {
    FlushLocked();
    TIOResult result = file_.WriteCounted(text.data(), text.size());
    if (result.Error != 0) Fail(kDirectWriteFailure, result.Error);
  }
}

void TLogHandler::OpenLocked(int year, int month, int day) {
  // The date is stored before the open; if the open throws, the file stays closed and the next
  // WriteEntry tries again.
  day_ = day;
  month_ = month;
  year_ = year;
  try {
    // Folder by folder from the log directory, never through a link: one put
    // in place of the year or month folder or of the file could lead the
    // writes into another account's files.
    TFileHandle yearFolder =
        TFileHandle::OpenFolder(directory_).OpenSubfolder(std::to_string(year), kLogFolderMode);
    TFileHandle monthFolder = yearFolder.OpenSubfolder(TwoDigits(month), kLogFolderMode);
    file_ = monthFolder.OpenForAppendIn(ExtractFileName(PathFor(year, month, day)), kLogFileMode);
  } catch (const EOSError& error) {
    Fail(kOpenFailure, error.ErrorCode());
  }
  fileName_ = PathFor(year, month, day);
  count_ = 0;
}

void TLogHandler::Flush() {
  TCriticalSectionRAII lock(*this);
  FlushLocked();
}

void TLogHandler::FlushLocked() {
  if (count_ == 0) return;
  // With no file open, the buffered bytes are dropped rather than kept.
  if (!file_.IsOpen()) {
    count_ = 0;
    return;
  }
  TIOResult result = file_.WriteCounted(buffer_.get(), count_);
  if (result.Error != 0) {
    // Keep only what did not reach the file, so a retry writes nothing twice.
    std::memmove(buffer_.get(), buffer_.get() + result.Bytes, count_ - result.Bytes);
    count_ -= result.Bytes;
    Fail(kFlushFailure, result.Error);
  }
  count_ = 0;
}

void TLogHandler::CloseLocked() {
  // Quietly: a failed close leaves nothing that a retry could write.
  file_ = TFileHandle();
  fileName_.clear();
}

std::string TLogHandler::OpenFileName() {
  TCriticalSectionRAII lock(*this);
  return fileName_;
}

size_t TLogHandler::BufferedCount() {
  TCriticalSectionRAII lock(*this);
  return count_;
}

TPeriodicFlush::TPeriodicFlush(TLogHandler& handler) : handler_(handler) {}

TPeriodicFlush::~TPeriodicFlush() {
  Stop();
}

void TPeriodicFlush::Start() {
  // A running thread makes Start a no-op; stop_ is reset so a stopped flusher can be started
  // again.
  if (thread_.joinable()) return;
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void TPeriodicFlush::Stop() {
  stop_ = true;
  // Safe to call repeatedly, as the destructor does; it waits for the thread to end.
  if (thread_.joinable()) thread_.join();
}

std::string TPeriodicFlush::Failure() {
  std::lock_guard<std::mutex> guard(failureLock_);
  return failure_;
}

void TPeriodicFlush::SetFailure(std::string text) {
  std::lock_guard<std::mutex> guard(failureLock_);
  failure_ = std::move(text);
}

void TPeriodicFlush::Run() {
  while (!stop_) {
    // Short sleeps let Stop end the thread within one step instead of a whole flush period.
    for (int i = 0; i < kSleepsPerFlush; ++i) {
      SleepMs(kSleepMs);
      if (stop_) {
        running_ = false;
        return;
      }
    }
    // A full disk or a lost share may come back: the bytes stay buffered and
    // the next period tries again.
    try {
      handler_.Flush();
      // A successful flush clears the previous failure text.
      SetFailure({});
    } catch (const std::exception& error) {
      SetFailure(error.what());
    }
  }
  running_ = false;
}

}  // namespace Quillomar
