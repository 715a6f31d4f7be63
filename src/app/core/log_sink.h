#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/core/log_handler.h"
#include "app/core/worker.h"
#include "persist/config.h"

namespace Quillomar {

// Messages that workers report which are kept off the screen (letter case
// ignored); the log file still gets them by level.
inline constexpr std::array<std::string_view, 2> kScreenHiddenMessages{
    "Looking for old exchange files",
    "Packing old exchange files into daily archives",
};

// The log of the main window, shared by the window and the command-line
// tool: decides by level what goes to the log file and what to the screen,
// and keeps the text of the log box.
//
// File entry:  "<date time> <text> [<inbox folder>]\n", or without the
//              bracket when the message concerns no home directory.
// Screen line: "<date time> <text>".
// The text and the folder go in their VisibleText form (platform/utf8.h), so that a text taken
// from a received file can neither start a log line of its own nor steer the
// operator's terminal.
class TLogSink {
 public:
  // Local time as a day number; replaceable so that tests choose the day.
  using TClock = std::function<double()>;

  static constexpr size_t kBoxLimit = 29000;
  static constexpr std::string_view kLineBreak = "\n";

  explicit TLogSink(TLogHandler& handler = TLogHandler::Instance(), TClock clock = {});

  // One message of a worker. `source` is not shown anywhere.
  void Message(TLoggingLevel level, TLoggingLevel profileLevel, const THomeDirConfig* homeDir,
               std::string_view source, std::string_view text);

  // The log event of a worker, bound to this sink: the level of the file is
  // the LoggingLevel of the worker's profile.
  TWorkerLogEvent LogEvent();

  // Text of the log box.
  const std::string& BoxText() const { return box_; }
  void SetBoxText(std::string text) { box_ = std::move(text); }

  // Called with every screen line after the box has taken it (the
  // command-line tool prints it on stderr, the window shows the box).
  std::function<void(const std::string& line)> OnScreenLine;

  // "dd.mm.yyyy hh:mm:ss"
  static std::string FormatDateTime(double time);
  static bool IsHiddenFromScreen(std::string_view text);
  // Above kBoxLimit characters: keeps what follows the first line break at or
  // after (length - kBoxLimit); a text without one stays whole.
  static void CutBoxText(std::string& text);

 private:
  TLogHandler& handler_;
  TClock clock_;
  std::string box_;
};

}  // namespace Quillomar
