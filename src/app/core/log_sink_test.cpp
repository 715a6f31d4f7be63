/*
 * Checks the sink against a real handler writing into a temporary folder, with a clock that
 * returns the fixture's `now`. Screen lines are collected through OnScreenLine, and FileText
 * flushes before it reads the day's file. Together these cover the entry and screen patterns, the
 * level rules, the hidden messages, the escaping of control characters and the cutting of the box.
 */
#include "app/core/log_sink.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/date_time.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

class LogSinkTest : public ::testing::Test {
 protected:
  // The clock lambda reads `now` at every call, so a test moves the time by assigning it; handler
  // is declared before sink, so the reference the sink keeps is valid.
  LogSinkTest() : sink(handler, [this] { return now; }) {
    handler.SetLogDirectory(folder.Path());
    home.Path = "/srv/exchange/client7";
    sink.OnScreenLine = [this](const std::string& line) { shown.push_back(line); };
  }

  // Entries wait in the handler's buffer, so the file is read only after a flush; a file never
  // created reads as empty.
  std::string FileText() {
    handler.Flush();
    std::string path = handler.FileNameFor(2024, 5, 1);
    return FileExists(path) ? ReadWholeFile(path) : std::string();
  }

  TTestFolder folder;
  TLogHandler handler;
  // The 700 ms never show: every expected line reads 09:05:03.
  double now = EncodeDate(2024, 5, 1) + EncodeTime(9, 5, 3, 700);
  TLogSink sink;
  THomeDirConfig home;
  std::vector<std::string> shown;
};

// The bracket holds the home's inbox folder, "/srv/exchange/client7" giving ".../client7/inbox";
// the screen lines and the box never get it.
TEST_F(LogSinkTest, EntryPatterns) {
  sink.Message(TLoggingLevel::CRITICAL, TLoggingLevel::CRITICAL, &home, "Source", "With home");
  sink.Message(TLoggingLevel::CRITICAL, TLoggingLevel::CRITICAL, nullptr, "Source", "Without home");
  EXPECT_EQ(FileText(),
            "01.05.2024 09:05:03 With home [/srv/exchange/client7/inbox]\n"
            "01.05.2024 09:05:03 Without home\n");
  EXPECT_EQ(shown, (std::vector<std::string>{"01.05.2024 09:05:03 With home",
                                             "01.05.2024 09:05:03 Without home"}));
  EXPECT_EQ(sink.BoxText(), "01.05.2024 09:05:03 With home\n01.05.2024 09:05:03 Without home\n");
}

// Logging the failure of a home directory without a usable path must not
// fail in turn.
TEST_F(LogSinkTest, AHomeDirectoryWithoutAnAbsolutePathLogsWithoutTheMark) {
  // A relative path fails HasAbsolutePath, so the entry is written without the bracket instead of
  // failing.
  home.Path = "relative/client7";
  sink.Message(TLoggingLevel::CRITICAL, TLoggingLevel::CRITICAL, &home, "Source", "No path");
  EXPECT_EQ(FileText(), "01.05.2024 09:05:03 No path\n");
}

// A message reaches the file when its level is at or below the profile's level in the enum's
// order, and the screen when it is not DEBUG, whatever the profile.
TEST_F(LogSinkTest, LevelRules) {
  struct {
    TLoggingLevel level, profile;
    bool toFile, toScreen;
  } cases[] = {
      {TLoggingLevel::INFO, TLoggingLevel::WARNING, false, true},
      {TLoggingLevel::DEBUG, TLoggingLevel::WARNING, false, false},
      {TLoggingLevel::DEBUG, TLoggingLevel::DEBUG, true, false},
      {TLoggingLevel::WARNING, TLoggingLevel::WARNING, true, true},
      {TLoggingLevel::CRITICAL, TLoggingLevel::CRITICAL, true, true},
      {TLoggingLevel::WARNING, TLoggingLevel::CRITICAL, false, true},
  };
  for (const auto& c : cases) {
    // Each round compares the flushed file's size before and after, so an entry is detected by
    // growth alone.
    std::string before = FileText();
    shown.clear();
    sink.Message(c.level, c.profile, nullptr, "", "message");
    EXPECT_EQ(FileText().size() > before.size(), c.toFile)
        << EnumName(c.level) << " at " << EnumName(c.profile);
    EXPECT_EQ(shown.size(), c.toScreen ? 1u : 0u)
        << EnumName(c.level) << " at " << EnumName(c.profile);
  }
}

TEST_F(LogSinkTest, HiddenMessagesReachTheFileOnly) {
  // Upper case still matches, because the hidden list is compared ignoring letter case.
  sink.Message(TLoggingLevel::INFO, TLoggingLevel::INFO, &home, "",
               "LOOKING FOR OLD EXCHANGE FILES");
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(sink.BoxText(), "");
  EXPECT_NE(FileText().find("LOOKING FOR OLD EXCHANGE FILES"), std::string::npos);
  for (std::string_view text : kScreenHiddenMessages)
    EXPECT_TRUE(TLogSink::IsHiddenFromScreen(text));
  // A trailing "!" breaks the match: the whole text is compared, not a prefix.
  EXPECT_FALSE(TLogSink::IsHiddenFromScreen("Looking for old exchange files!"));
}

TEST_F(LogSinkTest, TheEntryTimeComesFromTheClock) {
  sink.Message(TLoggingLevel::CRITICAL, TLoggingLevel::CRITICAL, nullptr, "", "late");
  // 0.001 of a day is 86.4 s, which prints as 00:01:26; the entry lands in the May 2 file because
  // the handler goes by the entry's time.
  now = EncodeDate(2024, 5, 2) + 0.001;
  sink.Message(TLoggingLevel::CRITICAL, TLoggingLevel::CRITICAL, nullptr, "", "early");
  handler.Flush();
  EXPECT_EQ(ReadWholeFile(handler.FileNameFor(2024, 5, 1)), "01.05.2024 09:05:03 late\n");
  EXPECT_EQ(ReadWholeFile(handler.FileNameFor(2024, 5, 2)), "02.05.2024 00:01:26 early\n");
}

// A text from a received file must not be able to start a line of its own
// in the log file or move the cursor of the operator's terminal.
TEST_F(LogSinkTest, ControlCharactersAreWrittenInAVisibleForm) {
  struct {
    std::string text, visible;
  } cases[] = {
      {"name\r\n01.05.2024 09:05:03 forged", "name\\r\\n01.05.2024 09:05:03 forged"},
      {"tab\there", "tab\\there"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x1B[2Jclear\x7F", "\\x1B[2Jclear\\x7F"},
      // A backslash is doubled, so a typed "\n" never reads like an escaped one.
      {"back\\slash and \xC3\xA9", "back\\\\slash and \xC3\xA9"},
      {"csi \xC2\x9B"
       "2J",
       "csi \\u009B2J"},
      {"not utf-8 \xFF", "not utf-8 \\xFF"},
  };
  for (const auto& c : cases) {
    sink.Message(TLoggingLevel::CRITICAL, TLoggingLevel::CRITICAL, nullptr, "", c.text);
    EXPECT_EQ(shown.back(), "01.05.2024 09:05:03 " + c.visible);
  }
  std::string expected;
  for (const auto& c : cases) expected += "01.05.2024 09:05:03 " + c.visible + "\n";
  EXPECT_EQ(FileText(), expected);

  // A line break in the home path is escaped in the bracket too.
  home.Path = "/srv/odd\nname";
  sink.Message(TLoggingLevel::CRITICAL, TLoggingLevel::CRITICAL, &home, "", "with home");
  EXPECT_NE(FileText().find("with home [/srv/odd\\nname/inbox]\n"), std::string::npos);
}

TEST(LogSinkBox, LongBoxKeepsWhatFollowsTheFirstLineBreakAfterTheCut) {
  // 30000 characters with line breaks at 999 and 1500: the cut starts at 1000.
  std::string text(30000, 'x');
  // The search starts at 30000 - 29000 = 1000, so the break at 999 is skipped and the one at 1500
  // decides the cut.
  text[999] = '\n';
  text[1500] = '\n';
  std::string cut = text;
  TLogSink::CutBoxText(cut);
  EXPECT_EQ(cut, text.substr(1501));

  // At exactly kBoxLimit characters nothing is cut.
  std::string exact(29000, 'y');
  exact[10] = '\n';
  std::string same = exact;
  TLogSink::CutBoxText(same);
  EXPECT_EQ(same, exact);  // not longer than the limit

  // Without any line break nothing is removed, and the text stays above the limit.
  std::string noBreak(30000, 'z');
  TLogSink::CutBoxText(noBreak);
  EXPECT_EQ(noBreak.size(), 30000u);
}

TEST_F(LogSinkTest, BoxIsCutBeforeTheLineIsAppended) {
  std::string text(30000, 'x');
  text[1000] = '\n';
  sink.SetBoxText(text);
  // WARNING at a CRITICAL profile goes to the screen only. The break at 1000 is found at the start
  // of the search and removed with everything before it, and then the new line is appended.
  sink.Message(TLoggingLevel::WARNING, TLoggingLevel::CRITICAL, nullptr, "", "new");
  EXPECT_EQ(sink.BoxText(), text.substr(1001) + "01.05.2024 09:05:03 new\n");
}

}  // namespace
}  // namespace Quillomar
