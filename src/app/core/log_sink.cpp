/*
 * Turns one worker message into a log-file entry and a screen line. Message reads the clock once
 * and writes the entry through the handler when the level passes the profile's level. Unless the
 * message is DEBUG or on the hidden list, it then trims the box, appends the line and hands it to
 * OnScreenLine.
 */
#include "app/core/log_sink.h"

#include <cstdio>

#include "persist/enum_names.h"
#include "platform/date_time.h"
#include "platform/local_time.h"
#include "platform/utf8.h"

namespace Quillomar {

TLogSink::TLogSink(TLogHandler& handler, TClock clock)
    : handler_(handler), clock_(clock ? std::move(clock) : TClock(NowLocal)) {}

std::string TLogSink::FormatDateTime(double time) {
  TSystemTime parts = DecodeDateTime(time);
  char text[64];
  std::snprintf(text, sizeof text, "%02u.%02u.%04u %02u:%02u:%02u", parts.Day, parts.Month,
                parts.Year, parts.Hour, parts.Minute, parts.Second);
  return text;
}

bool TLogSink::IsHiddenFromScreen(std::string_view text) {
  for (std::string_view hidden : kScreenHiddenMessages)
    if (SameTextIgnoringCase(hidden, text)) return true;
  return false;
}

void TLogSink::CutBoxText(std::string& text) {
  if (text.size() <= kBoxLimit) return;
  // The search starts at length - kBoxLimit: for 30000 characters that is 1000, and a break
  // exactly there counts.
  size_t lineBreak = text.find(kLineBreak, text.size() - kBoxLimit);
  if (lineBreak != std::string::npos) text.erase(0, lineBreak + kLineBreak.size());
}

TWorkerLogEvent TLogSink::LogEvent() {
  // The lambda holds this, so the sink must outlive every worker that keeps the event.
  return [this](TWorker& sender, TLoggingLevel level, const std::string& source,
                const std::string& text, const THomeDirConfig* homeDir) {
    Message(level, sender.Owner().LoggingLevel, homeDir, source, text);
  };
}

void TLogSink::Message(TLoggingLevel level, TLoggingLevel profileLevel,
                       const THomeDirConfig* homeDir, std::string_view /*source*/,
                       std::string_view text) {
  // One reading picks both the day file the handler writes to and the printed time, so the two
  // cannot disagree around midnight.
  double now = clock_();
  std::string when = FormatDateTime(now);
  const std::string visible = VisibleText(text);
  if (level <= profileLevel) {
    std::string entry = when + " " + visible;
    // A home directory without a usable path still gets its entry, unmarked.
    if (homeDir != nullptr && homeDir->HasAbsolutePath())
      entry += " [" + VisibleText(homeDir->InboxFolder()) + "]";
    entry += kLineBreak;
    handler_.WriteEntry(now, entry);
  }
  if (level == TLoggingLevel::DEBUG) return;
  // The hidden list is matched against the raw text, not its VisibleText form.
  if (IsHiddenFromScreen(text)) return;
  std::string line = when + " " + visible;
  // The cut comes before the append, so the box may exceed kBoxLimit by the new line.
  CutBoxText(box_);
  box_ += line;
  box_ += kLineBreak;
  if (OnScreenLine) OnScreenLine(line);
}

}  // namespace Quillomar
