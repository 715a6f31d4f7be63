/*
 * Tidies a home directory's auxiliary and processed exchange folders. Files with an exchange
 * extension that are older than the maximum age are either deleted or, when the profile asks for
 * archiving, grouped by the calendar day of their last write. Each day is then packed by the
 * external archiver program, which reads a list file named after that day. A day's files and its
 * list are deleted only after the program exits with code 0. Progress, status and messages go out
 * through the events the archiver copies from its caller.
 */
#include "archive/archiver.h"

#include <cstdio>

#include "archive/export_file.h"
#include "platform/child_process.h"
#include "platform/exception.h"
#include "platform/file_handle.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

constexpr unsigned kPollMs = 100;
constexpr char kListLineEnd = '\n';
constexpr mode_t kListFileMode = 0644;

// The extension runs from the last dot, dot included: report.tar.gz is compared as .gz, and a name
// with no dot is never an exchange file.
bool IsExchangeFile(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string_view extension = std::string_view(path).substr(dot);
  for (std::string_view known : kExchangeFileExtensions)
    if (extension == known) return true;
  return false;
}

std::string DayText(const TSystemTime& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", time.Year, time.Month, time.Day);
  return text;
}

}  // namespace

// Year in bits 32 and up, month in bits 16 to 31, day in the low bits, so keys order like dates.
// For example, 2024-05-01 becomes (2024 << 32) | (5 << 16) | 1, and the day map iterates oldest
// first.
uint64_t TArchiver::DayKey(const TSystemTime& time) {
  return (static_cast<uint64_t>(time.Year) << 32) | (static_cast<uint64_t>(time.Month) << 16) |
         time.Day;
}

std::vector<TArchiver::TCandidate> TArchiver::SelectOldFiles(
    const std::string& folder, const std::vector<TDirectoryEntry>& entries) {
  std::vector<TCandidate> files;
  for (const TDirectoryEntry& entry : entries) {
    // Subfolders and names starting with a dot are never candidates.
    if (entry.IsDirectory || entry.Name.front() == '.') continue;
    std::string path = JoinPath(folder, entry.Name);
    if (!IsExchangeFile(path)) continue;
    // Whole seconds of the difference of 100-ns counts: exactly one day old
    // is not old enough, and a time in the future never is.
    int64_t now = Clock ? Clock() : SystemTimeNs();
    int64_t age = (now / 100 - entry.LastWriteNs / 100) / 10000000;
    if (age > kExchangeFileMaxAgeSeconds) files.push_back({std::move(path), entry.LastWriteNs});
  }
  return files;
}

void TArchiver::CleanDirectory(const std::string& folder) {
  std::vector<TDirectoryEntry> entries;
  // A folder that cannot be listed is left alone without any message.
  if (!ListDirectory(folder, entries)) return;
  for (const TCandidate& file : SelectOldFiles(folder, entries)) DeleteFile(file.Path);
}

void TArchiver::ArchiveDirectory(const THomeDirConfig& homeDir, const std::string& folder,
                                 const std::string& archiverProgram) {
  LogMessage(TLoggingLevel::INFO, &homeDir, kArchiverSource,
             "Archiving old exchange files in folder " + folder);
  DoStarted();

  std::vector<TDirectoryEntry> entries;
  if (!ListDirectory(folder, entries)) return;
  LogMessage(TLoggingLevel::INFO, &homeDir, kArchiverSource, kScanningMessage);
  DoStatus(kScanningMessage, folder);

  // The day map lives for this run only, however it ends.
  struct TDaysOfRun {
    std::map<uint64_t, TArchiveList>& days;
    ~TDaysOfRun() { days.clear(); }
  } daysOfRun{days_};
  // The map is also cleared at the start, so no day from an earlier run can carry over.
  days_.clear();
  for (TCandidate& file : SelectOldFiles(folder, entries)) {
    // The list file holds one path per line, so a name with a line break
    // cannot be listed; such a file is left where it is.
    if (file.Path.find_first_of("\r\n") != std::string::npos) continue;
    TSystemTime time =
        UnixToSystemTime(file.LastWriteNs / 1000000000, file.LastWriteNs % 1000000000);
    auto [day, added] = days_.try_emplace(DayKey(time));
    // The first file of a day sets FirstFileTime; only its date is used, to name that day's list
    // and archive.
    if (added) day->second.FirstFileTime = time;
    day->second.Files.push_back(std::move(file.Path));
  }

  LogMessage(TLoggingLevel::INFO, &homeDir, kArchiverSource, kPackingMessage);
  DoStatus(kPackingMessage, folder);
  const int64_t dayCount = static_cast<int64_t>(days_.size());
  int64_t dayIndex = 0;
  // Days run in key order, oldest first, with dayIndex counting from 0 to dayCount - 1 for
  // progress.
  for (const auto& [key, day] : days_) {
    ArchiveDay(homeDir, folder, day, archiverProgram, dayIndex, dayCount);
    ++dayIndex;
  }
}

void TArchiver::ArchiveDay(const THomeDirConfig& homeDir, const std::string& folder,
                           const TArchiveList& day, const std::string& archiverProgram,
                           int64_t dayIndex, int64_t dayCount) {
  const std::string dayText = DayText(day.FirstFileTime);
  const std::string listName = dayText + std::string(kListFileExtension);
  const std::string listPath = JoinPath(folder, listName);
  {
    // The list file sits in the exchange folder itself and is written with mode 0644.
    TFileHandle list = TFileHandle::OpenForWriting(listPath, true, kListFileMode);
    std::string text;
    for (const std::string& file : day.Files) {
      // Entries are full paths joined from the folder, one per line, each ending with a line feed.
      text += file;
      text += kListLineEnd;
    }
    list.Write(text.data(), text.size());
    list.Close();
  }

  // Started directly with an argument vector: no shell ever sees a file name.
  const std::string archiveName = dayText + std::string(kArchiveExtension);
  // The program runs with the exchange folder as its working folder, so the archive name and the @
  // list name are relative to that folder.
  TChildProcess process = TChildProcess::Start(
      archiverProgram, {archiverProgram, "a", "-t7z", archiveName, "@" + listName}, folder);
  // The loop polls every 100 ms and refreshes status and progress while waiting. With three days,
  // the second day reports progress 1 of a maximum of 2.
  while (!process.WaitFor(kPollMs)) {
    DoStatus(kPackingMessage, folder);
    DoProgress(dayIndex, dayCount - 1);
  }
  if (process.ExitCode() != 0) return;  // the day's files and list file stay for the next run
  process.Close();

  const std::string success = "Archived the exchange files of " + dayText + " into " + archiveName;
  LogMessage(TLoggingLevel::INFO, &homeDir, kArchiverSource, success);
  DoStatus(success, folder);
  // Deletion happens only after a zero exit code. DoCounter reports i from 0 to fileCount - 1 as
  // each file goes.
  DeleteFile(listPath);
  const int64_t fileCount = static_cast<int64_t>(day.Files.size());
  for (int64_t i = 0; i < fileCount; ++i) {
    DeleteFile(day.Files[static_cast<size_t>(i)]);
    DoCounter(i, fileCount);
  }
}

std::string ArchiverProgramPath() {
  // An executable beside the program wins, then a match on PATH; if neither exists, the path
  // beside the program is returned anyway.
  std::string beside = JoinPath(ProgramFolder(), kArchiverProgramName);
  if (IsExecutableFile(beside)) return beside;
  std::string onPath = FindProgramOnPath(kArchiverProgramName);
  return onPath.empty() ? beside : onPath;
}

void TidyExchangeFolders(TWorker& caller, const THomeDirConfig& homeDir,
                         const std::string& archiverProgram) {
  // A separate archiver for the same profile receives a copy of the caller's events, so its
  // messages reach the caller's handlers.
  TArchiver archiver(caller.Owner());
  archiver.Events = caller.Events;
  const std::string folders[] = {homeDir.AuxiliaryFolder(), homeDir.ProcessedFolder()};
  // The profile chooses between packing and plain deletion; an empty program argument means the
  // program is looked up.
  if (caller.Owner().ArchiveExchangeFiles) {
    const std::string program = archiverProgram.empty() ? ArchiverProgramPath() : archiverProgram;
    for (const std::string& folder : folders) archiver.ArchiveDirectory(homeDir, folder, program);
  } else {
    for (const std::string& folder : folders) archiver.CleanDirectory(folder);
  }
}

}  // namespace Quillomar
