#include "archive/archiver/archiver.h"

#include <sys/stat.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/log_sink.h"
#include "platform/child_process.h"
#include "platform/directory_list.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

constexpr int64_t kSecond = 1000000000;
// 2024-06-10 12:00:00 UTC, the "now" of every run.
constexpr int64_t kNow = 1718020800 * kSecond;
// Noon UTC of 1, 2 and 3 June 2024.
constexpr int64_t kJune1 = 1717243200 * kSecond;
constexpr int64_t kJune2 = kJune1 + 86400 * kSecond;
constexpr int64_t kJune3 = kJune2 + 86400 * kSecond;

std::string RealArchiver() {
  std::string program = FindProgramOnPath("7za");
  if (program.empty()) ADD_FAILURE() << "7za is missing; scripts/install-deps installs p7zip-full";
  return program;
}

std::set<std::string> Names(const std::string& folder) {
  std::vector<TDirectoryEntry> entries;
  ListDirectory(folder, entries);
  std::set<std::string> names;
  for (const TDirectoryEntry& entry : entries) names.insert(entry.Name);
  return names;
}

// Runs a program to its end and returns its exit code.
int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& folder) {
  TChildProcess process = TChildProcess::Start(program, arguments, folder);
  while (!process.WaitFor(100)) {
  }
  return process.ExitCode();
}

class ArchiverTest : public ::testing::Test {
 protected:
  ArchiverTest() : archiver(profile) {
    home.Path = folder / "home";
    exchange = home.ProcessedFolder();
    ForceDirectories(exchange);
    archiver.Clock = [] { return kNow; };
    archiver.Events.OnLog = [this](TWorker&, TLoggingLevel level, const std::string& source,
                                   const std::string& text, const THomeDirConfig* homeDir) {
      EXPECT_EQ(level, TLoggingLevel::INFO);
      EXPECT_EQ(source, kArchiverSource);
      EXPECT_EQ(homeDir, &home);
      logged.push_back(text);
    };
    archiver.Events.OnStarted = [this](TWorker&) { ++started; };
    archiver.Events.OnFinished = [](TWorker&) { ADD_FAILURE() << "the archiver never finishes"; };
    archiver.Events.OnStatus = [this](TWorker&, const std::string& first,
                                      const std::string& second) {
      EXPECT_EQ(second, exchange);
      statuses.push_back(first);
    };
    archiver.Events.OnProgress = [this](TWorker&, int64_t position, int64_t maximum) {
      progress.emplace_back(position, maximum);
    };
    archiver.Events.OnCounter = [this](TWorker&, int64_t index, int64_t count) {
      counters.emplace_back(index, count);
    };
  }

  // A file in the exchange folder last written at `when`.
  std::string Put(const std::string& name, int64_t when, const std::string& content = "data") {
    std::string path = JoinPath(exchange, name);
    WriteWholeFile(path, content);
    SetLastWriteTimeNs(path, when);
    return path;
  }

  // A shell script standing in for the archiver.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = folder / name;
    WriteWholeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  // The names inside an archive, extracted with the real 7za.
  std::set<std::string> ArchiveContents(const std::string& archive,
                                        std::map<std::string, std::string>* contents = {}) {
    std::string out = folder / ("x-" + ExtractFileName(archive));
    ForceDirectories(out);
    EXPECT_EQ(RunToEnd(RealArchiver(), {"7za", "x", "-o" + out, archive}, folder.Path()), 0)
        << archive;
    std::set<std::string> names = Names(out);
    if (contents)
      for (const std::string& name : names) (*contents)[name] = ReadWholeFile(JoinPath(out, name));
    return names;
  }

  TTestFolder folder;
  TProfile profile;
  THomeDirConfig home;
  std::string exchange;
  TArchiver archiver;
  std::vector<std::string> logged;
  std::vector<std::string> statuses;
  std::vector<std::pair<int64_t, int64_t>> progress;
  std::vector<std::pair<int64_t, int64_t>> counters;
  int started = 0;
};

TEST_F(ArchiverTest, CleanDeletesOnlyOldExchangeFiles) {
  const int64_t day = 86400 * kSecond;
  struct {
    const char* name;
    int64_t when;
    bool deleted;
  } cases[] = {
      {"day.exp", kNow - day, false},                     // exactly 86400 s: not old enough
      {"nearly.exp", kNow - day - kSecond + 100, false},  // 86400.9999999 s
      {"old.exp", kNow - day - kSecond, true},            // 86401 s
      {"old.met", kNow - 3 * day, true},
      {"old.req", kNow - 3 * day, true},
      {"old.rsp", kNow - 3 * day, true},
      {"old.sig", kNow - 3 * day, true},
      {"upper.EXP", kNow - 3 * day, false},
      {"other.txt", kNow - 3 * day, false},
      {"noextension", kNow - 3 * day, false},
      {"old.exp.bak", kNow - 3 * day, false},
      {".hidden.exp", kNow - 3 * day, false},
      {"future.sig", kNow + day, false},
  };
  for (const auto& c : cases) Put(c.name, c.when);
  ForceDirectories(JoinPath(exchange, "folder.exp"));
  SetLastWriteTimeNs(JoinPath(exchange, "folder.exp"), kNow - 3 * day);

  archiver.CleanDirectory(exchange);

  std::set<std::string> left = Names(exchange);
  for (const auto& c : cases) EXPECT_EQ(left.count(c.name), c.deleted ? 0u : 1u) << c.name;
  EXPECT_EQ(left.count("folder.exp"), 1u);
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(started, 0);
}

TEST_F(ArchiverTest, FoldersThatCannotBeSearchedAreLeftAlone) {
  archiver.CleanDirectory(folder / "missing");
  WriteWholeFile(folder / "plain", "");
  archiver.CleanDirectory(folder / "plain/below");

  exchange = folder / "missing";
  archiver.ArchiveDirectory(home, exchange, RealArchiver());
  EXPECT_EQ(logged, std::vector<std::string>{"Archiving old exchange files in folder " + exchange});
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(statuses.empty());
}

TEST_F(ArchiverTest, AFileThatCannotBeDeletedStopsTheCleanAndIsNamed) {
  const std::string gone = Put("gone.exp", kNow - 2 * 86400 * kSecond);
  Put("other.exp", kNow - 2 * 86400 * kSecond);
  // The file disappears once it has been listed, so its deletion fails.
  archiver.Clock = [&] {
    unlink(gone.c_str());
    return kNow;
  };
  try {
    archiver.CleanDirectory(exchange);
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_EQ(error.Path(), gone);
    EXPECT_NE(std::string(error.what()).find(gone), std::string::npos);
  }
}

TEST_F(ArchiverTest, ArchivesOneRunPerDayAndDeletesWhatWasPacked) {
  // Names that a shell would read as commands or several words.
  const std::string a = Put("1_2_first.exp", kJune1, "first");
  const std::string b = Put("a b; touch injected '$(x)\".sig", kJune1 + 3600 * kSecond, "second");
  const std::string c = Put("1_2_third.req", kJune2, "third");
  const std::string d = Put("1_2_fourth.rsp", kJune3, "fourth");
  const std::string recent = Put("recent.exp", kNow - 3600 * kSecond);
  const std::string lineBreak = Put("line\nbreak.exp", kJune1);
  const std::string other = Put("notes.txt", kJune1);

  archiver.ArchiveDirectory(home, exchange, RealArchiver());

  std::set<std::string> left = Names(exchange);
  EXPECT_EQ(left, (std::set<std::string>{"recent.exp", "line\nbreak.exp", "notes.txt",
                                         "2024-06-01.7z", "2024-06-02.7z", "2024-06-03.7z"}));
  std::map<std::string, std::string> contents;
  EXPECT_EQ(ArchiveContents(JoinPath(exchange, "2024-06-01.7z"), &contents),
            (std::set<std::string>{"1_2_first.exp", "a b; touch injected '$(x)\".sig"}));
  EXPECT_EQ(contents["a b; touch injected '$(x)\".sig"], "second");
  EXPECT_EQ(ArchiveContents(JoinPath(exchange, "2024-06-02.7z")),
            std::set<std::string>{"1_2_third.req"});
  EXPECT_EQ(ArchiveContents(JoinPath(exchange, "2024-06-03.7z")),
            std::set<std::string>{"1_2_fourth.rsp"});
  EXPECT_FALSE(FileExists(folder / "injected"));
  EXPECT_FALSE(FileExists(JoinPath(exchange, "injected")));

  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Archiving old exchange files in folder " + exchange,
                        kScanningMessage,
                        kPackingMessage,
                        "Archived the exchange files of 2024-06-01 into 2024-06-01.7z",
                        "Archived the exchange files of 2024-06-02 into 2024-06-02.7z",
                        "Archived the exchange files of 2024-06-03 into 2024-06-03.7z",
                    }));
  EXPECT_EQ(started, 1);
  // After each deletion: the index of the file just deleted and the day's count.
  EXPECT_EQ(counters, (std::vector<std::pair<int64_t, int64_t>>{{0, 2}, {1, 2}, {0, 1}, {0, 1}}));
  for (const auto& [position, maximum] : progress) {
    EXPECT_EQ(maximum, 2);
    EXPECT_TRUE(position >= 0 && position <= 2);
  }
  EXPECT_TRUE(TLogSink::IsHiddenFromScreen(kScanningMessage));
  EXPECT_TRUE(TLogSink::IsHiddenFromScreen(kPackingMessage));
}

TEST_F(ArchiverTest, ProgressIsReportedWhileTheArchiverRuns) {
  Put("a.exp", kJune1);
  Put("b.exp", kJune2);
  Put("c.exp", kJune3);
  // The real archiver, a little slower than the 100 ms poll.
  std::string slow = Script("slow7za", "sleep 0.2\nexec '" + RealArchiver() + "' \"$@\"");
  archiver.ArchiveDirectory(home, exchange, slow);
  EXPECT_EQ(Names(exchange),
            (std::set<std::string>{"2024-06-01.7z", "2024-06-02.7z", "2024-06-03.7z"}));
  std::set<int64_t> positions;
  for (const auto& [position, maximum] : progress) {
    EXPECT_EQ(maximum, 2);
    positions.insert(position);
  }
  EXPECT_EQ(positions, (std::set<int64_t>{0, 1, 2}));
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), kPackingMessage), 4);
}

TEST_F(ArchiverTest, AFailingArchiverKeepsThatDayAndTheRunGoesOn) {
  const std::string a = Put("a.exp", kJune1);
  const std::string b = Put("b.sig", kJune1 + kSecond);
  Put("c.exp", kJune2);
  // Exit 1 for the first day only; the second day goes to the real archiver.
  std::string picky = Script(
      "picky7za", "[ \"$3\" = 2024-06-01.7z ] && exit 1\nexec '" + RealArchiver() + "' \"$@\"");

  archiver.ArchiveDirectory(home, exchange, picky);

  EXPECT_EQ(Names(exchange),
            (std::set<std::string>{"a.exp", "b.sig", "2024-06-01.lst", "2024-06-02.7z"}));
  EXPECT_EQ(ReadWholeFile(JoinPath(exchange, "2024-06-01.lst")), a + "\n" + b + "\n");
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& text) { return text.rfind("Archived", 0) == 0; }),
            1);

  // The next run writes the list again and archives the day.
  logged.clear();
  archiver.ArchiveDirectory(home, exchange, RealArchiver());
  EXPECT_EQ(Names(exchange), (std::set<std::string>{"2024-06-01.7z", "2024-06-02.7z"}));
}

TEST_F(ArchiverTest, AnArchiverThatCannotStartIsNamed) {
  Put("a.exp", kJune1);
  const std::string missing = folder / "no-such-7za";
  try {
    archiver.ArchiveDirectory(home, exchange, missing);
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_EQ(error.Path(), missing);
  }
  EXPECT_EQ(Names(exchange), (std::set<std::string>{"a.exp", "2024-06-01.lst"}));
}

TEST_F(ArchiverTest, AListFileThatCannotBeCreatedIsNamed) {
  Put("a.exp", kJune1);
  ForceDirectories(JoinPath(exchange, "2024-06-01.lst"));  // a folder in its place
  try {
    archiver.ArchiveDirectory(home, exchange, RealArchiver());
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_EQ(error.Path(), JoinPath(exchange, "2024-06-01.lst"));
  }
  EXPECT_TRUE(FileExists(JoinPath(exchange, "a.exp")));
}

TEST_F(ArchiverTest, AFileThatCannotBeDeletedAfterPackingStopsTheRun) {
  const std::string a = Put("a.exp", kJune1);
  const std::string b = Put("b.exp", kJune1 + kSecond);
  Put("c.exp", kJune2);
  // The success status comes before the deletions; remove a file of the day there.
  archiver.Events.OnStatus = [&](TWorker&, const std::string& first, const std::string&) {
    if (first.rfind("Archived", 0) == 0) unlink(b.c_str());
  };
  try {
    archiver.ArchiveDirectory(home, exchange, RealArchiver());
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_EQ(error.Path(), b);
  }
  // The first file of the day was deleted, the next day was not processed.
  EXPECT_EQ(Names(exchange), (std::set<std::string>{"2024-06-01.7z", "c.exp"}));
}

TEST(ArchiverDayKey, PacksYearMonthAndDay) {
  TSystemTime time;
  time.Year = 2024;
  time.Month = 6;
  time.Day = 30;
  EXPECT_EQ(TArchiver::DayKey(time), (2024ull << 32) | (6ull << 16) | 30ull);
}

TEST(ArchiverProgram, FoundBesideTheProgramOrOnPath) {
  std::string program = ArchiverProgramPath();
  EXPECT_EQ(ExtractFileName(program), "7za");
  EXPECT_TRUE(IsExecutableFile(program));
}

class TidyTest : public ::testing::Test {
 protected:
  TidyTest() : caller(profile) {
    home.Path = folder / "home";
    for (const std::string& path :
         {home.AuxiliaryFolder(), home.ProcessedFolder(), home.InboxFolder()}) {
      ForceDirectories(path);
      std::string file = JoinPath(path, "old.exp");
      WriteWholeFile(file, "x");
      SetLastWriteTimeNs(file, SystemTimeNs() - 3 * 86400 * kSecond);
    }
    caller.Events.OnLog = [this](TWorker& sender, TLoggingLevel, const std::string&,
                                 const std::string& text, const THomeDirConfig*) {
      EXPECT_NE(&sender, &caller) << "the archiver reports as itself";
      logged.push_back(text);
    };
  }

  TTestFolder folder;
  TProfile profile;
  TWorker caller;
  THomeDirConfig home;
  std::vector<std::string> logged;
};

TEST_F(TidyTest, CleansTheAuxiliaryAndProcessedFolders) {
  TidyExchangeFolders(caller, home);
  EXPECT_TRUE(Names(home.AuxiliaryFolder()).empty());
  EXPECT_TRUE(Names(home.ProcessedFolder()).empty());
  EXPECT_EQ(Names(home.InboxFolder()), std::set<std::string>{"old.exp"});
  EXPECT_TRUE(logged.empty());
}

TEST_F(TidyTest, ArchivesThemWhenTheProfileSaysSo) {
  profile.ArchiveExchangeFiles = true;
  TidyExchangeFolders(caller, home);
  for (const std::string& path : {home.AuxiliaryFolder(), home.ProcessedFolder()}) {
    std::set<std::string> names = Names(path);
    ASSERT_EQ(names.size(), 1u) << path;
    EXPECT_EQ(names.begin()->substr(names.begin()->size() - 3), ".7z");
  }
  EXPECT_EQ(Names(home.InboxFolder()), std::set<std::string>{"old.exp"});
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.front(), "Archiving old exchange files in folder " + home.AuxiliaryFolder());
  EXPECT_EQ(std::count(logged.begin(), logged.end(),
                       "Archiving old exchange files in folder " + home.ProcessedFolder()),
            1);
}

}  // namespace
}  // namespace Quillomar
