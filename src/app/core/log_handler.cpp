#include "app/core/log_handler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/exception.h"
#include "platform/paths.h"
#include "platform/raw_file.h"

namespace Quillomar {
namespace {

constexpr mode_t kLogFileMode = 0640;

[[noreturn]] void Fail(const char* text, int error) {
  throw Exception(std::string(text) + std::to_string(error));
}

constexpr const char* kOpenFailure = "Cannot open the log file, error ";
constexpr const char* kFlushFailure = "Cannot write the log file, error ";
constexpr const char* kDirectWriteFailure = "Cannot write an entry to the log file, error ";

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
    FlushLocked();
  } catch (const Exception&) {
  }
  file_.Close();
}

TLogHandler& TLogHandler::Instance() {
  static TLogHandler handler;
  return handler;
}

void TLogHandler::SetLogDirectory(std::string_view path) {
  TCriticalSectionRAII lock(*this);
  directory_ = path;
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
  return directory_ + std::to_string(year) + kPathSeparator + TwoDigits(month) + kPathSeparator +
         kLogName + "_" + std::to_string(year) + TwoDigits(month) + TwoDigits(day) + ".log";
}

void TLogHandler::WriteEntry(double time, std::string_view text) {
  TCriticalSectionRAII lock(*this);
  TSystemTime parts = DecodeDateTime(time);
  if (!file_.Empty() && (parts.Day != day_ || parts.Month != month_ || parts.Year != year_)) {
    FlushLocked();
    CloseLocked();
  }
  if (file_.Empty()) {
    day_ = parts.Day;
    month_ = parts.Month;
    year_ = parts.Year;
    // Either folder may exist already; a real failure shows when the file is opened.
    TryCreateDirectory(directory_ + std::to_string(year_));
    TryCreateDirectory(directory_ + std::to_string(year_) + kPathSeparator + TwoDigits(month_));
    std::string name = PathFor(year_, month_, day_);
    if (int error = OpenForAppend(name, kLogFileMode, file_)) Fail(kOpenFailure, error);
    fileName_ = name;
    count_ = 0;
  }
  if (text.size() + count_ > kBufferSize - 1) FlushLocked();
  if (text.size() + count_ < kBufferSize) {
    std::memcpy(buffer_.get() + count_, text.data(), text.size());
    count_ += text.size();
  } else {
    FlushLocked();
    size_t written = 0;
    if (int error = WriteAll(file_, text.data(), text.size(), written))
      Fail(kDirectWriteFailure, error);
  }
}

void TLogHandler::Flush() {
  TCriticalSectionRAII lock(*this);
  FlushLocked();
}

void TLogHandler::FlushLocked() {
  if (count_ == 0) return;
  if (file_.Empty()) {
    count_ = 0;
    return;
  }
  size_t written = 0;
  int error = WriteAll(file_, buffer_.get(), count_, written);
  if (error != 0) {
    // Keep only what did not reach the file, so a retry writes nothing twice.
    std::memmove(buffer_.get(), buffer_.get() + written, count_ - written);
    count_ -= written;
    Fail(kFlushFailure, error);
  }
  count_ = 0;
}

void TLogHandler::CloseLocked() {
  file_.Close();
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

TPeriodicFlush::TPeriodicFlush(TLogHandler& handler, std::function<void(unsigned)> sleep)
    : handler_(handler),
      sleep_(sleep ? std::move(sleep) : std::function<void(unsigned)>(SleepMs)) {}

TPeriodicFlush::~TPeriodicFlush() {
  Stop();
}

void TPeriodicFlush::Start() {
  if (thread_.joinable()) return;
  stop_ = false;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

void TPeriodicFlush::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string TPeriodicFlush::Failure() {
  std::lock_guard<std::mutex> guard(failureLock_);
  return failure_;
}

void TPeriodicFlush::Run() {
  try {
    while (!stop_) {
      for (int i = 0; i < kSleepsPerFlush; ++i) {
        sleep_(kSleepMs);
        if (stop_) {
          running_ = false;
          return;
        }
      }
      handler_.Flush();
    }
  } catch (const std::exception& error) {
    std::lock_guard<std::mutex> guard(failureLock_);
    failure_ = error.what();
  }
  running_ = false;
}

std::string OpenProgramLog(TLogHandler& handler) {
  std::string directory = JoinPath(ProgramFolder(), kLogFolderName);
  ForceDirectories(directory);
  handler.SetLogDirectory(directory);
  return directory;
}

}  // namespace Quillomar
