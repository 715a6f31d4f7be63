/*
 * Tests TArchiver and TidyExchangeFolders on a real temporary folder, using real 7za or shell
 * scripts that stand in for it. The ArchiverTest fixture fixes the clock at kNow so that file ages
 * are exact. It records every worker event in vectors (log texts with their levels, statuses,
 * progress, counters and the start count), and the tests compare those vectors after a run.
 * Failures in the middle of a run are set up by hooks: THookedClock runs code at the first
 * wall-time reading after a folder is listed, and replaced OnStatus handlers run code between
 * packing a day and deleting its files. TidyTest uses the real clock and checks which of three
 * home folders get cleaned or archived.
 */
#include "archive/archiver/archiver.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/log_sink.h"
#include "archive/archiver/list_file.h"
#include "platform/child_process.h"
#include "platform/directory_list.h"
#include "platform/fake_env.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

// Last-write times and ages in these tests are in nanoseconds; one second is 1e9.
constexpr int64_t kSecond = 1000000000;
// 2024-06-10 12:00:00 UTC, the "now" of every run.
constexpr int64_t kNow = 1718020800 * kSecond;
// Noon UTC of 1, 2 and 3 June 2024.
constexpr int64_t kJune1 = 1717243200 * kSecond;
// Each day is exactly 86400 s after the one before, so the three constants fall on consecutive UTC
// dates and produce the list names 2024-06-01, 2024-06-02 and 2024-06-03.
constexpr int64_t kJune2 = kJune1 + 86400 * kSecond;
constexpr int64_t kJune3 = kJune2 + 86400 * kSecond;

// An empty result only records a test failure and is still returned, so the test goes on and fails
// later when the program is run.
std::string RealArchiver() {
  std::string program = FindProgramOnPath("7za");
  if (program.empty()) ADD_FAILURE() << "7za is missing; scripts/install-deps installs p7zip-full";
  return program;
}

// Returns a set, so comparisons ignore the order in which the folder is listed.
std::set<std::string> Names(const std::string& folder) {
  std::vector<TDirectoryEntry> entries;
  ListDirectory(folder, entries);
  std::set<std::string> names;
  for (const TDirectoryEntry& entry : entries) names.insert(entry.Name);
  return names;
}

// Sets an environment variable for as long as it lives.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The value is copied into previous_ because a later setenv may overwrite the storage that
    // getenv pointed to.
    if (const char* previous = getenv(name)) previous_ = previous;
    setenv(name, value.c_str(), 1);
  }
  // Restores the earlier value, or removes the variable if it had none before.
  ~TScopedVariable() {
    if (previous_)
      setenv(name_, previous_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> previous_;
};

// Makes a folder the current one for as long as it lives.
class TScopedCurrentFolder {
 public:
  // getcwd is called before chdir, so previous_ holds the folder that was current when the object
  // was created.
  explicit TScopedCurrentFolder(const std::string& folder) {
    char buffer[4096];
    if (getcwd(buffer, sizeof buffer) == nullptr || chdir(folder.c_str()) != 0)
      ADD_FAILURE() << "cannot change to " << folder;
    previous_ = buffer;
  }
  // Changing back matters because the next test would otherwise start in a folder that TTestFolder
  // may already have removed.
  ~TScopedCurrentFolder() {
    if (chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot change back to " << previous_;
  }

 private:
  std::string previous_;
};

// The fake clock of a test, with a hook run once at the next reading of the
// wall time: the archiver reads it right after listing a folder, so the hook
// changes the folder between listing and deleting.
class THookedClock final : public TEnv {
 public:
  // guard_ is declared after clock_ and hook_, so both are set up before *this is handed to
  // TEnvOverride.
  THookedClock(TEnv& clock, std::function<void()> hook)
      : clock_(clock), hook_(std::move(hook)), guard_(*this) {}
  uint64_t NowMicros() override { return clock_.NowMicros(); }
  int64_t WallMicros() override {
    // std::exchange empties hook_ before the hook is called, so the hook runs only once; a
    // wall-time reading made inside the hook sees no hook and does not recurse.
    if (hook_) std::exchange(hook_, nullptr)();
    return clock_.WallMicros();
  }
  // Both the monotonic clock and sleeping go to the wrapped clock unchanged; only the wall-time
  // reading carries the hook.
  void SleepForMicroseconds(uint64_t micros) override { clock_.SleepForMicroseconds(micros); }

 private:
  TEnv& clock_;
  std::function<void()> hook_;
  TEnvOverride guard_;
};

// Puts a non-empty folder where a file was, so that deleting the file fails
// with EISDIR (root may delete any file, but never a folder with unlink).
void ReplaceByFolder(const std::string& path) {
  // ASSERT_EQ inside a void helper returns only from this helper; the calling test keeps running
  // with the failure recorded.
  ASSERT_EQ(unlink(path.c_str()), 0) << path;
  // ForceDirectories creates the folder at the file's old path together with a child, so the
  // folder is not empty.
  ForceDirectories(JoinPath(path, "inside"));
}

// Runs a program to its end and returns its exit code.
int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& folder) {
  // The archiver's poll interval is 100 ms as well, but here the wait only blocks until the child
  // exits; no time limit applies.
  TChildProcess process = TChildProcess::Start(program, arguments, folder);
  while (!process.WaitFor(100)) {
  }
  return process.ExitCode();
}

class ArchiverTest : public ::testing::Test {
 protected:
  // archiver is built from profile in the initializer list, which works because profile is
  // declared before archiver; home.Path is set afterwards in the body, before any test uses it.
  ArchiverTest() : archiver(profile) {
    home.Path = folder / "home";
    // Every ArchiverTest puts its files in the home's ProcessedFolder, and the OnStatus check
    // below compares against this string.
    exchange = home.ProcessedFolder();
    ForceDirectories(exchange);
    archiver.Events.OnLog = [this](TWorker&, TLoggingLevel level, const std::string& source,
                                   const std::string& text, const THomeDirConfig* homeDir) {
      // Every log line has to come from the archiver's own source name, whether it was cleaning or
      // archiving.
      EXPECT_EQ(source, kArchiverSource);
      // Cleaning knows no home directory.
      EXPECT_TRUE(homeDir == nullptr || homeDir == &home);
      // logged and levels are filled together, so the same index refers to the same message in
      // both; LoggedAt relies on this.
      logged.push_back(text);
      levels.push_back(level);
    };
    archiver.Events.OnStarted = [this](TWorker&) { ++started; };
    // TArchiver never raises OnFinished itself; a call here would mean it reported the end of its
    // caller's work.
    archiver.Events.OnFinished = [](TWorker&) { ADD_FAILURE() << "the archiver never finishes"; };
    archiver.Events.OnStatus = [this](TWorker&, const std::string& first,
                                      const std::string& second) {
      // The second status text is the folder as the caller named it; tests that pass another
      // folder name replace this handler first.
      EXPECT_EQ(second, exchange);
      statuses.push_back(first);
    };
    archiver.Events.OnProgress = [this](TWorker&, int64_t position, int64_t maximum) {
      progress.emplace_back(position, maximum);
    };
    // Counters are recorded as they arrive; tests read them as the pair (index of the file just
    // deleted, number of files in that day).
    archiver.Events.OnCounter = [this](TWorker&, int64_t index, int64_t count) {
      counters.emplace_back(index, count);
    };
  }

  // A file in the exchange folder last written at `when`.
  std::string Put(const std::string& name, int64_t when, const std::string& content = "data") {
    std::string path = JoinPath(exchange, name);
    WriteWholeFile(path, content);
    // The time is set after writing, because writing the file would set its last-write time to
    // now.
    SetLastWriteTimeNs(path, when);
    return path;
  }

  // A shell script standing in for the archiver.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = folder / name;
    // The shebang line lets the archiver start the file directly as a program; chmod 0755 makes it
    // executable.
    WriteWholeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  // The names inside an archive, extracted with the real 7za.
  std::set<std::string> ArchiveContents(const std::string& archive,
                                        std::map<std::string, std::string>* contents = {}) {
    // Each archive is extracted into its own x-<archive name> folder, so the contents of different
    // archives never mix.
    std::string out = folder / ("x-" + ExtractFileName(archive));
    ForceDirectories(out);
    // The arguments start with "7za" itself, followed by the x command, the output folder and the
    // archive; the child runs in the test folder.
    EXPECT_EQ(RunToEnd(RealArchiver(), {"7za", "x", "-o" + out, archive}, folder.Path()), 0)
        << archive;
    std::set<std::string> names = Names(out);
    // contents is optional; when it is given, the file contents are read back so a test can check
    // that the right bytes were packed under the right name.
    if (contents)
      for (const std::string& name : names) (*contents)[name] = ReadWholeFile(JoinPath(out, name));
    return names;
  }

  // A fake 7za that only leaves a mark of having run, and succeeds.
  std::string Impostor(const std::string& path) {
    ForceDirectories(ExtractFileDir(path));
    // The impostor exits with 0, so a run that started it would delete the files without a real
    // archive; the marker file is the only trace that it ran.
    WriteWholeFile(path, "#!/bin/sh\ntouch '" + marker + "'\nexit 0\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  // The texts logged at a level.
  std::vector<std::string> LoggedAt(TLoggingLevel level) const {
    std::vector<std::string> texts;
    for (size_t i = 0; i < logged.size(); ++i)
      if (levels[i] == level) texts.push_back(logged[i]);
    return texts;
  }

  // The second argument is kNow converted from nanoseconds to microseconds, so the archiver's wall
  // clock reads 2024-06-10 12:00 UTC.
  TFakeEnv clock{1000000, kNow / 1000};
  TTestFolder folder;
  TProfile profile;
  THomeDirConfig home;
  std::string exchange;
  // marker is built from folder, which works because folder is declared earlier and so is
  // initialized first.
  std::string marker = folder / "impostor-ran";
  TArchiver archiver;
  std::vector<std::string> logged;
  std::vector<TLoggingLevel> levels;
  std::vector<std::string> statuses;
  std::vector<std::pair<int64_t, int64_t>> progress;
  std::vector<std::pair<int64_t, int64_t>> counters;
  int started = 0;
};

// Checks which entries cleaning deletes, by extension, case, age and kind of entry.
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
      // Names that no list file can hold are still cleaned.
      {"line\nbreak.exp", kNow - 3 * day, true},
      {"latin1-\xE9t\xE9.exp", kNow - 3 * day, true},
  };
  // All names go into one folder, so a single CleanDirectory call decides every case together.
  for (const auto& c : cases) Put(c.name, c.when);
  // A folder with an exchange extension and an old date must survive: only files count.
  ForceDirectories(JoinPath(exchange, "folder.exp"));
  SetLastWriteTimeNs(JoinPath(exchange, "folder.exp"), kNow - 3 * day);

  archiver.CleanDirectory(exchange);

  std::set<std::string> left = Names(exchange);
  // Old files with an upper-case extension, a leading dot or a trailing .bak stay, and so does a
  // file dated in the future.
  for (const auto& c : cases) EXPECT_EQ(left.count(c.name), c.deleted ? 0u : 1u) << c.name;
  EXPECT_EQ(left.count("folder.exp"), 1u);
  // Cleaning logs nothing and does not start the worker; only archiving raises OnStarted.
  EXPECT_TRUE(logged.empty());
  EXPECT_EQ(started, 0);
}

// A missing folder, and a path below a plain file, are both passed to CleanDirectory; neither call
// may throw.
TEST_F(ArchiverTest, FoldersThatCannotBeSearchedAreLeftAlone) {
  archiver.CleanDirectory(folder / "missing");
  WriteWholeFile(folder / "plain", "");
  archiver.CleanDirectory(folder / "plain/below");

  exchange = folder / "missing";
  // Archiving a missing folder logs its start line and then stops quietly: it reports no scanning
  // status and no warning.
  archiver.ArchiveDirectory(home, exchange, RealArchiver());
  EXPECT_EQ(logged, std::vector<std::string>{"Archiving old exchange files in folder " + exchange});
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(statuses.empty());
}

TEST_F(ArchiverTest, AFileThatCannotBeDeletedStopsTheCleanAndIsNamed) {
  // Both files are two days old, so both are picked for deletion before the hook runs.
  const std::string stuck = Put("stuck.exp", kNow - 2 * 86400 * kSecond);
  Put("other.exp", kNow - 2 * 86400 * kSecond);
  // Once the folder has been listed, the file becomes a folder.
  THookedClock hooked(clock, [&] { ReplaceByFolder(stuck); });
  try {
    archiver.CleanDirectory(exchange);
    FAIL();
  } catch (const EOSError& error) {
    // The path is checked both on the exception and in its message, so a maintainer can tell which
    // file stopped the run.
    EXPECT_EQ(error.Path(), stuck);
    EXPECT_NE(std::string(error.what()).find(stuck), std::string::npos);
    EXPECT_EQ(LoggedAt(TLoggingLevel::CRITICAL),
              std::vector<std::string>{"Cleaning old exchange files in folder " + exchange +
                                       " failed: " + error.what()});
  }
}

TEST_F(ArchiverTest, AFileGoneBeforeTheCleanDeletesItIsNoError) {
  const std::string gone = Put("gone.exp", kNow - 2 * 86400 * kSecond);
  Put("other.exp", kNow - 2 * 86400 * kSecond);
  // recent.exp is exactly kNow, with an age of 0 s, so it must stay; checking it shows the run
  // continued after the missing file.
  Put("recent.exp", kNow);
  // Someone else deletes the file once the folder has been listed.
  THookedClock hooked(clock, [&] { ASSERT_EQ(unlink(gone.c_str()), 0); });
  archiver.CleanDirectory(exchange);
  EXPECT_EQ(Names(exchange), std::set<std::string>{"recent.exp"});
  EXPECT_TRUE(logged.empty());
}

// Three days of files are packed into three archives; files that are too new, not exchange files,
// or not listable must stay.
TEST_F(ArchiverTest, ArchivesOneRunPerDayAndDeletesWhatWasPacked) {
  // Names that a shell would read as commands or several words.
  const std::string a = Put("1_2_first.exp", kJune1, "first");
  // The name holds a semicolon, quotes and $(...), so a shell reading the command line would run
  // touch injected; the checks below show that no shell did.
  const std::string b = Put("a b; touch injected '$(x)\".sig", kJune1 + 3600 * kSecond, "second");
  const std::string c = Put("1_2_third.req", kJune2, "third");
  const std::string d = Put("1_2_fourth.rsp", kJune3, "fourth");
  const std::string recent = Put("recent.exp", kNow - 3600 * kSecond);
  // Dated June 1 but with a line break in its name, this file cannot stand in the list, so day one
  // is packed with the other two files only.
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
  // injected is checked in both the test folder and the exchange folder, where the archiver runs.
  EXPECT_FALSE(FileExists(folder / "injected"));
  EXPECT_FALSE(FileExists(JoinPath(exchange, "injected")));

  EXPECT_EQ(logged, (std::vector<std::string>{
                        "Archiving old exchange files in folder " + exchange,
                        kScanningMessage,
                        "The exchange file " + JoinPath(exchange, "line\\x0Abreak.exp") +
                            " is left out of archiving: its name is not UTF-8 text on one line",
                        kPackingMessage,
                        "Archived the exchange files of 2024-06-01 into 2024-06-01.7z",
                        "Archived the exchange files of 2024-06-02 into 2024-06-02.7z",
                        "Archived the exchange files of 2024-06-03 into 2024-06-03.7z",
                    }));
  // The only warning is the one for the left-out name; no day failed.
  EXPECT_EQ(LoggedAt(TLoggingLevel::WARNING).size(), 1u);
  EXPECT_EQ(LoggedAt(TLoggingLevel::CRITICAL).size(), 0u);
  EXPECT_EQ(started, 1);
  // After each deletion: the index of the file just deleted and the day's count.
  EXPECT_EQ(counters, (std::vector<std::pair<int64_t, int64_t>>{{0, 2}, {1, 2}, {0, 1}, {0, 1}}));
  for (const auto& [position, maximum] : progress) {
    // With three days the progress maximum is 2, which is the index of the last day, and each
    // position lies between 0 and 2.
    EXPECT_EQ(maximum, 2);
    EXPECT_TRUE(position >= 0 && position <= 2);
  }
  // Both fixed statuses are meant to reach the log sink without being shown on screen.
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
  // Every day index 0, 1 and 2 shows up as a progress position, each with maximum 2.
  EXPECT_EQ(positions, (std::set<int64_t>{0, 1, 2}));
  // At least four packing statuses are expected over the three days; the exact number depends on
  // how many polls each run takes.
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), kPackingMessage), 4);
}

TEST_F(ArchiverTest, AFailingArchiverKeepsThatDayAndTheRunGoesOn) {
  // a.exp and b.sig fall on the same day, one second apart, so they share one list file.
  const std::string a = Put("a.exp", kJune1);
  const std::string b = Put("b.sig", kJune1 + kSecond);
  Put("c.exp", kJune2);
  // Exit 1 for the first day only; the second day goes to the real archiver.
  std::string picky =
      Script("picky7za", "for a; do [ \"$a\" = 2024-06-01.7z ] && exit 1; done\nexec '" +
                             RealArchiver() + "' \"$@\"");

  // picky exits with 1 when one of its arguments is 2024-06-01.7z, so day one fails while day two
  // goes through the real archiver.
  archiver.ArchiveDirectory(home, exchange, picky);

  EXPECT_EQ(Names(exchange),
            (std::set<std::string>{"a.exp", "b.sig", "2024-06-01.lst", "2024-06-02.7z"}));
  // The list keeps the folder's order, as full paths, each ending with a newline, the last one
  // included.
  EXPECT_EQ(ReadWholeFile(JoinPath(exchange, "2024-06-01.lst")), a + "\n" + b + "\n");
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& text) { return text.rfind("Archived", 0) == 0; }),
            1);
  // The failure is only a warning: it names the program and its exit code, and the run goes on to
  // day two.
  EXPECT_EQ(LoggedAt(TLoggingLevel::WARNING),
            std::vector<std::string>{"The archiver program " + picky +
                                     " exited with code 1 on the exchange files of 2024-06-01; "
                                     "they stay for the next run"});

  // The next run writes the list again and archives the day.
  logged.clear();
  // The second run finds the same old files, rewrites the day's list and packs it; afterwards only
  // the two archives remain.
  archiver.ArchiveDirectory(home, exchange, RealArchiver());
  EXPECT_EQ(Names(exchange), (std::set<std::string>{"2024-06-01.7z", "2024-06-02.7z"}));
}

TEST_F(ArchiverTest, AnArchiverThatCannotStartIsNamed) {
  Put("a.exp", kJune1);
  const std::string missing = folder / "no-such-7za";
  try {
    // The program path does not exist, so starting it fails with EOSError naming the program, not
    // the folder.
    archiver.ArchiveDirectory(home, exchange, missing);
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_EQ(error.Path(), missing);
    EXPECT_EQ(LoggedAt(TLoggingLevel::CRITICAL),
              std::vector<std::string>{"Archiving old exchange files in folder " + exchange +
                                       " failed: " + error.what()});
  }
  // The list file is written before the program is started, so it stays behind next to the file it
  // names.
  EXPECT_EQ(Names(exchange), (std::set<std::string>{"a.exp", "2024-06-01.lst"}));
}

TEST_F(ArchiverTest, AListFileThatCannotBeCreatedIsNamed) {
  Put("a.exp", kJune1);
  // With a folder in place of the list file, the list cannot be created; the error names the list
  // path and no file of the day is deleted.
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
  // The success status comes before the deletions; a file of the day becomes a folder there.
  archiver.Events.OnStatus = [&](TWorker&, const std::string& first, const std::string&) {
    if (first.rfind("Archived", 0) == 0) ReplaceByFolder(b);
  };
  try {
    archiver.ArchiveDirectory(home, exchange, RealArchiver());
    FAIL();
  } catch (const EOSError& error) {
    // b.exp is the day's second file: a.exp was deleted first, then deleting b.exp failed and
    // stopped the run before June 2.
    EXPECT_EQ(error.Path(), b);
    EXPECT_EQ(LoggedAt(TLoggingLevel::CRITICAL),
              std::vector<std::string>{"Archiving old exchange files in folder " + exchange +
                                       " failed: " + error.what()});
  }
  // The first file of the day was deleted, the next day was not processed.
  EXPECT_EQ(Names(exchange), (std::set<std::string>{"2024-06-01.7z", "b.exp", "c.exp"}));
}

TEST_F(ArchiverTest, AFileGoneAfterPackingIsNoError) {
  Put("a.exp", kJune1);
  const std::string b = Put("b.exp", kJune1 + kSecond);
  Put("c.exp", kJune2);
  archiver.Events.OnStatus = [&](TWorker&, const std::string& first, const std::string&) {
    // Deleting b.exp at this status means the archive already holds it; the run must then skip the
    // missing file without an error.
    if (first == "Archived the exchange files of 2024-06-01 into 2024-06-01.7z") {
      ASSERT_EQ(unlink(b.c_str()), 0);
    }
  };
  archiver.ArchiveDirectory(home, exchange, RealArchiver());
  EXPECT_EQ(Names(exchange), (std::set<std::string>{"2024-06-01.7z", "2024-06-02.7z"}));
  EXPECT_EQ(ArchiveContents(JoinPath(exchange, "2024-06-01.7z")),
            (std::set<std::string>{"a.exp", "b.exp"}));
  // {1, 2} is still reported for the file that had already gone, so counters advance for skipped
  // files too.
  EXPECT_EQ(counters, (std::vector<std::pair<int64_t, int64_t>>{{0, 2}, {1, 2}, {0, 1}}));
  EXPECT_TRUE(LoggedAt(TLoggingLevel::CRITICAL).empty());
}

TEST_F(ArchiverTest, TheListFileNeverWritesThroughALink) {
  Put("a.exp", kJune1);
  const std::string victim = folder / "victim";
  WriteWholeFile(victim, "precious");
  // Symbolic links to victim sit at both days' list paths; writing a list through one would
  // overwrite victim.
  for (const char* name : {"2024-06-01.lst", "2024-06-02.lst"})
    ASSERT_EQ(symlink(victim.c_str(), JoinPath(exchange, name).c_str()), 0);
  Put("b.exp", kJune2);
  // The second day fails, so its list file stays to be looked at.
  std::string picky =
      Script("picky7za", "for a; do [ \"$a\" = 2024-06-02.7z ] && exit 1; done\nexec '" +
                             RealArchiver() + "' \"$@\"");
  archiver.ArchiveDirectory(home, exchange, picky);
  // victim still holds its old content, so neither day's list was written through its link.
  EXPECT_EQ(ReadWholeFile(victim), "precious");
  EXPECT_EQ(Names(exchange), (std::set<std::string>{"2024-06-01.7z", "b.exp", "2024-06-02.lst"}));
  struct stat info;
  // lstat looks at the entry itself: the link was replaced by a regular list file holding b.exp's
  // full path.
  ASSERT_EQ(lstat(JoinPath(exchange, "2024-06-02.lst").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ReadWholeFile(JoinPath(exchange, "2024-06-02.lst")),
            JoinPath(exchange, "b.exp") + "\n");
}

TEST_F(ArchiverTest, AnArchiverThatHangsIsKilledAtTheTimeLimit) {
  Put("a.exp", kJune1);
  Put("b.exp", kJune2);
  // The script writes its process id here, so the test can check afterwards that the process is
  // gone.
  const std::string pidFile = folder / "pid";
  // Starts an archive, then hangs (for a few seconds: without a time limit
  // the run would wait and then take the files for packed).
  std::string hanging =
      Script("hanging7za", "echo $$ > '" + pidFile +
                               "'\nfor a; do case \"$a\" in *.7z) echo partial > \"$a\";; "
                               "esac; done\nexec sleep 5");
  // Ten minutes pass with every poll.
  archiver.Events.OnProgress = [&](TWorker&, int64_t, int64_t) { clock.Advance(600000000); };
  try {
    archiver.ArchiveDirectory(home, exchange, hanging);
    FAIL();
  } catch (const EOSError& error) {
    // The time-out is raised as ETIMEDOUT, naming the program and the limit in minutes.
    EXPECT_EQ(error.ErrorCode(), ETIMEDOUT);
    EXPECT_EQ(error.Path(), hanging);
    EXPECT_NE(std::string(error.what()).find("within 30 minutes"), std::string::npos)
        << error.what();
    EXPECT_EQ(LoggedAt(TLoggingLevel::CRITICAL),
              std::vector<std::string>{"Archiving old exchange files in folder " + exchange +
                                       " failed: " + error.what()});
  }
  // Killed and reaped: no such process any more.
  pid_t pid = static_cast<pid_t>(std::stol(ReadWholeFile(pidFile)));
  // kill with signal 0 only checks whether the process exists; it fails once the child has been
  // killed and reaped.
  EXPECT_NE(kill(pid, 0), 0);
  // The day's files and list stay, the unfinished archive is gone, the next day waits.
  std::set<std::string> left = Names(exchange);
  // Only day one was reached: a.exp, its list file and b.exp are left, and day two's list was
  // never written.
  EXPECT_EQ(left.count("a.exp") + left.count("b.exp") + left.count("2024-06-01.lst") +
                left.count("2024-06-02.lst"),
            3u);
  // Three entries in total means the partial 2024-06-01.7z was removed.
  EXPECT_EQ(left.size(), 3u) << "no archive is left";
}

TEST_F(ArchiverTest, AnArchiveItWasAddingToIsKeptWhenItHangs) {
  Put("a.exp", kJune1);
  // An archive of the day already exists before the run, and it has the .7z extension, so it is
  // not an exchange file itself.
  const std::string archive = Put("2024-06-01.7z", kJune1, "packed before");
  std::string hanging = Script("hanging7za", "exec sleep 5");
  archiver.Events.OnProgress = [&](TWorker&, int64_t, int64_t) { clock.Advance(600000000); };
  EXPECT_THROW(archiver.ArchiveDirectory(home, exchange, hanging), EOSError);
  // The hanging program never touched the existing archive, and it is not removed on time-out;
  // only an archive the program started is.
  EXPECT_EQ(ReadWholeFile(archive), "packed before");
}

TEST_F(ArchiverTest, WildcardCharactersInNamesAreTakenLiterally) {
  Put("x*.exp", kJune1, "star");
  Put("x?.sig", kJune1, "question");
  // Recent files that the two names would match as wildcards.
  Put("xy.exp", kNow - 3600 * kSecond);
  Put("xz.sig", kNow - 3600 * kSecond);
  archiver.ArchiveDirectory(home, exchange, RealArchiver());
  EXPECT_EQ(ArchiveContents(JoinPath(exchange, "2024-06-01.7z")),
            (std::set<std::string>{"x*.exp", "x?.sig"}));
  // The recent files survive because they are younger than a day and were never listed.
  EXPECT_EQ(Names(exchange), (std::set<std::string>{"2024-06-01.7z", "xy.exp", "xz.sig"}));
}

TEST_F(ArchiverTest, ANameThatIsNotUtf8IsLeftOutAndTheDayIsStillArchived) {
  // This file and a.exp are dated June 1, so the day is still archived without the file whose name
  // cannot be listed.
  const std::string latin1 = Put("latin1-\xE9t\xE9.exp", kJune1);
  Put("a.exp", kJune1);
  // A valid multi-byte UTF-8 name is accepted in the list and packed.
  Put("\xD0\x96.sig", kJune1, "cyrillic");
  archiver.ArchiveDirectory(home, exchange, RealArchiver());
  EXPECT_EQ(ArchiveContents(JoinPath(exchange, "2024-06-01.7z")),
            (std::set<std::string>{"a.exp", "\xD0\x96.sig"}));
  EXPECT_EQ(Names(exchange), (std::set<std::string>{"2024-06-01.7z", "latin1-\xE9t\xE9.exp"}));
  EXPECT_EQ(
      LoggedAt(TLoggingLevel::WARNING),
      std::vector<std::string>{"The exchange file " + JoinPath(exchange, "latin1-\\xE9t\\xE9.exp") +
                               " is left out of archiving: its name is not UTF-8 text on one "
                               "line"});
  // Cleaning takes it all the same.
  archiver.CleanDirectory(exchange);
  EXPECT_FALSE(FileExists(latin1));
}

TEST_F(ArchiverTest, TheProgramIsNeverTakenFromTheExchangeFolder) {
  // Impostors wherever a relative name would lead: beside the test's current
  // folder and in the exchange folder, where the program runs.
  const std::string current = folder / "current";
  // Impostors sit in the test's current folder and in the exchange folder, where the archiver
  // runs; neither may be started.
  Impostor(JoinPath(current, "7za"));
  Impostor(JoinPath(exchange, "7za"));
  Impostor(JoinPath(exchange, "tools/7za"));
  // The relative path names a real archiver from the current folder.
  const std::string wrapper = JoinPath(current, "tools/7za");
  ForceDirectories(ExtractFileDir(wrapper));
  // The wrapper only hands its arguments on to the real 7za, so a run through it produces a true
  // archive.
  WriteWholeFile(wrapper, "#!/bin/sh\nexec '" + RealArchiver() + "' \"$@\"\n");
  chmod(wrapper.c_str(), 0755);
  TScopedCurrentFolder inCurrent(current);
  // PATH holds only the real archiver's folder, so the bare name 7za can only resolve there.
  TScopedVariable path("PATH", ExtractFileDir(RealArchiver()));

  // A bare name is looked up on PATH, a relative path from the current folder.
  const struct {
    const char* program;
    int64_t when;
    const char* archive;
  } cases[] = {{"7za", kJune1, "2024-06-01.7z"}, {"tools/7za", kJune2, "2024-06-02.7z"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // a.exp is put again for each case; the previous run deleted it after packing.
    Put("a.exp", c.when);
    archiver.ArchiveDirectory(home, exchange, c.program);
    EXPECT_FALSE(FileExists(marker));
    EXPECT_EQ(ArchiveContents(JoinPath(exchange, c.archive)), std::set<std::string>{"a.exp"});
    EXPECT_FALSE(FileExists(JoinPath(exchange, "a.exp")));
  }
}

TEST_F(ArchiverTest, ARelativeExchangeFolderIsArchived) {
  Put("a.exp", kJune1);
  // The handler is cleared because the status carries the relative name "processed", not the
  // absolute exchange path that the fixture compares against.
  archiver.Events.OnStatus = {};
  TScopedCurrentFolder inHome(home.Path);
  // The folder is relative to the current folder (home); the run resolves it to an absolute path
  // before it changes folders.
  archiver.ArchiveDirectory(home, "processed", RealArchiver());
  EXPECT_EQ(Names(exchange), std::set<std::string>{"2024-06-01.7z"});
  EXPECT_EQ(ArchiveContents(JoinPath(exchange, "2024-06-01.7z")), std::set<std::string>{"a.exp"});
}

TEST(ArchiverDayKey, PacksYearMonthAndDay) {
  TSystemTime time;
  time.Year = 2024;
  time.Month = 6;
  time.Day = 30;
  // 2024 lands in the upper 32 bits, 6 in bits 16-31 and 30 in bits 0-15, so keys sort by date.
  EXPECT_EQ(TArchiver::DayKey(time), (2024ull << 32) | (6ull << 16) | 30ull);
}

TEST(ArchiverProgram, FoundBesideTheProgramOrOnPath) {
  // The test passes only if an executable 7za can be found beside the test program or on PATH.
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
      // The real clock is used here, so the files are three days old relative to the time the test
      // runs.
      SetLastWriteTimeNs(file, SystemTimeNs() - 3 * 86400 * kSecond);
    }
    caller.Events.OnLog = [this](TWorker& sender, TLoggingLevel, const std::string&,
                                 const std::string& text, const THomeDirConfig*) {
      // The archiver is a separate worker that reports through the caller's events, so sender must
      // never be the caller.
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

TEST_F(TidyTest, RelativeFoldersOnPathNeverSupplyTheArchiver) {
  // With archiving on, the run needs 7za; an impostor found through a relative PATH entry would
  // delete the files without packing them.
  profile.ArchiveExchangeFiles = true;
  // An impostor in the current folder and in the exchange folders, where the
  // archiver runs, that would let the files be deleted without an archive.
  const std::string marker = folder / "impostor-ran";
  const std::string current = folder / "current";
  for (const std::string& base :
       {current, JoinPath(current, "tools"), home.AuxiliaryFolder(), home.ProcessedFolder(),
        JoinPath(home.ProcessedFolder(), "tools")}) {
    ForceDirectories(base);
    const std::string impostor = JoinPath(base, "7za");
    WriteWholeFile(impostor, "#!/bin/sh\ntouch '" + marker + "'\nexit 0\n");
    chmod(impostor.c_str(), 0755);
  }
  TScopedCurrentFolder inCurrent(current);
  const std::string real = ExtractFileDir(FindProgramOnPath("7za"));
  // The PATH values are ".", "tools", an empty entry (the current folder under POSIX) and a
  // trailing ".", each combined with the real folder.
  for (const std::string& path : {".:" + real, "tools:" + real, ":" + real, real + ":."}) {
    SCOPED_TRACE(path);
    TScopedVariable variable("PATH", path);
    // Relative entries are skipped, so the real folder's 7za is found whatever comes before it.
    EXPECT_EQ(ArchiverProgramPath(), JoinPath(real, "7za"));
    for (const std::string& exchange : {home.AuxiliaryFolder(), home.ProcessedFolder()}) {
      // Files are put back on every pass, because the previous pass archived and deleted them.
      WriteWholeFile(JoinPath(exchange, "old.exp"), "x");
      SetLastWriteTimeNs(JoinPath(exchange, "old.exp"), SystemTimeNs() - 3 * 86400 * kSecond);
    }
    TidyExchangeFolders(caller, home);
    EXPECT_FALSE(FileExists(marker));
    for (const std::string& exchange : {home.AuxiliaryFolder(), home.ProcessedFolder()}) {
      EXPECT_FALSE(FileExists(JoinPath(exchange, "old.exp")));
      std::string archive;
      for (const std::string& name : Names(exchange))
        if (name.size() > 3 && name.substr(name.size() - 3) == ".7z") archive = name;
      ASSERT_FALSE(archive.empty()) << exchange;
      std::string out = folder / "unpacked";
      ASSERT_EQ(
          RunToEnd(JoinPath(real, "7za"),
                   {"7za", "x", "-y", "-o" + out, JoinPath(exchange, archive)}, folder.Path()),
          0);
      EXPECT_TRUE(FileExists(JoinPath(out, "old.exp")));
    }
  }
}

TEST_F(TidyTest, ArchivesThemWhenTheProfileSaysSo) {
  profile.ArchiveExchangeFiles = true;
  // Archiving turns each folder's old file into a single day archive; nothing else may remain.
  TidyExchangeFolders(caller, home);
  for (const std::string& path : {home.AuxiliaryFolder(), home.ProcessedFolder()}) {
    std::set<std::string> names = Names(path);
    ASSERT_EQ(names.size(), 1u) << path;
    EXPECT_EQ(names.begin()->substr(names.begin()->size() - 3), ".7z");
  }
  EXPECT_EQ(Names(home.InboxFolder()), std::set<std::string>{"old.exp"});
  ASSERT_FALSE(logged.empty());
  // The first log line names AuxiliaryFolder, so it is handled before ProcessedFolder, and
  // ProcessedFolder is started exactly once.
  EXPECT_EQ(logged.front(), "Archiving old exchange files in folder " + home.AuxiliaryFolder());
  EXPECT_EQ(std::count(logged.begin(), logged.end(),
                       "Archiving old exchange files in folder " + home.ProcessedFolder()),
            1);
}

}  // namespace
}  // namespace Quillomar
