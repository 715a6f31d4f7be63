#include "archive/archiver/archiver.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "archive/archiver/list_file.h"
#include "archive/export_file.h"
#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/exception.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

constexpr unsigned kPollMs = 100;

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

// The run changes to the exchange folder for the archiver program, so every
// path it hands over must mean the same there as here.
std::string Absolute(const std::string& path) {
  return std::filesystem::absolute(path).string();
}

// A bare name is looked up on PATH (absolute folders only), any other path
// is taken from the current folder.
std::string ResolveProgram(const std::string& program) {
  if (program.find(kPathSeparator) != std::string::npos) return Absolute(program);
  std::string found = FindProgramOnPath(program);
  if (found.empty())
    throw EOSError(ENOENT, "Cannot find the archiver program", program,
                   "no absolute folder on PATH holds it");
  return found;
}

// A file deleted by someone else in the meantime is as good as deleted.
void DeleteUnlessGone(const std::string& path) {
  try {
    DeleteFile(path);
  } catch (const EOSError& error) {
    if (error.ErrorCode() != ENOENT) throw;
  }
}

}  // namespace

uint64_t TArchiver::DayKey(const TSystemTime& time) {
  return (static_cast<uint64_t>(time.Year) << 32) | (static_cast<uint64_t>(time.Month) << 16) |
         time.Day;
}

std::vector<TArchiver::TCandidate> TArchiver::SelectOldFiles(
    const std::string& folder, const std::vector<TDirectoryEntry>& entries) {
  // One reading of the clock, once the folder has been listed, in 100-ns units.
  const int64_t now = TEnv::Current().WallMicros() * 10;
  std::vector<TCandidate> files;
  for (const TDirectoryEntry& entry : entries) {
    if (entry.IsDirectory || entry.Name.front() == '.') continue;
    std::string path = JoinPath(folder, entry.Name);
    if (!IsExchangeFile(path)) continue;
    // Whole seconds of the difference of 100-ns counts: exactly one day old
    // is not old enough, and a time in the future never is.
    int64_t age = (now - entry.LastWriteNs / 100) / 10000000;
    if (age > kExchangeFileMaxAgeSeconds) files.push_back({std::move(path), entry.LastWriteNs});
  }
  return files;
}

void TArchiver::CleanDirectory(const std::string& folder) {
  try {
    std::vector<TDirectoryEntry> entries;
    if (!ListDirectory(folder, entries)) return;
    for (const TCandidate& file : SelectOldFiles(folder, entries)) DeleteUnlessGone(file.Path);
  } catch (const std::exception& error) {
    LogMessage(TLoggingLevel::CRITICAL, nullptr, kArchiverSource,
               "Cleaning old exchange files in folder " + folder + " failed: " + error.what());
    throw;
  }
}

void TArchiver::ArchiveDirectory(const THomeDirConfig& homeDir, const std::string& folder,
                                 const std::string& archiverProgram) {
  LogMessage(TLoggingLevel::INFO, &homeDir, kArchiverSource,
             "Archiving old exchange files in folder " + folder);
  DoStarted();
  try {
    PackDirectory(homeDir, folder, archiverProgram);
  } catch (const std::exception& error) {
    LogMessage(TLoggingLevel::CRITICAL, &homeDir, kArchiverSource,
               "Archiving old exchange files in folder " + folder + " failed: " + error.what());
    throw;
  }
}

void TArchiver::PackDirectory(const THomeDirConfig& homeDir, const std::string& folder,
                              const std::string& archiverProgram) {
  std::vector<TDirectoryEntry> entries;
  if (!ListDirectory(folder, entries)) return;
  LogMessage(TLoggingLevel::INFO, &homeDir, kArchiverSource, kScanningMessage);
  DoStatus(kScanningMessage, folder);

  // The day map lives for this run only, however it ends.
  struct TDaysOfRun {
    std::map<uint64_t, TArchiveList>& days;
    ~TDaysOfRun() { days.clear(); }
  } daysOfRun{days_};
  days_.clear();
  const std::string where = Absolute(folder);
  for (TCandidate& file : SelectOldFiles(where, entries)) {
    if (!IsListablePath(file.Path)) {
      LogMessage(TLoggingLevel::WARNING, &homeDir, kArchiverSource,
                 "The exchange file " + PrintablePath(file.Path) +
                     " is left out of archiving: its name is not UTF-8 text on one line");
      continue;
    }
    TSystemTime time =
        UnixToSystemTime(file.LastWriteNs / 1000000000, file.LastWriteNs % 1000000000);
    auto [day, added] = days_.try_emplace(DayKey(time));
    if (added) day->second.FirstFileTime = time;
    day->second.Files.push_back(std::move(file.Path));
  }

  LogMessage(TLoggingLevel::INFO, &homeDir, kArchiverSource, kPackingMessage);
  DoStatus(kPackingMessage, folder);
  if (days_.empty()) return;
  const std::string program = ResolveProgram(archiverProgram);
  const int64_t dayCount = static_cast<int64_t>(days_.size());
  int64_t dayIndex = 0;
  for (const auto& [key, day] : days_) {
    ArchiveDay(homeDir, folder, where, day, program, dayIndex, dayCount);
    ++dayIndex;
  }
}

void TArchiver::ArchiveDay(const THomeDirConfig& homeDir, const std::string& folder,
                           const std::string& where, const TArchiveList& day,
                           const std::string& archiverProgram, int64_t dayIndex, int64_t dayCount) {
  const std::string dayText = DayText(day.FirstFileTime);
  const std::string listName = dayText + std::string(kListFileExtension);
  const std::string listPath = JoinPath(where, listName);
  WriteListFile(listPath, day.Files);

  // Started directly with an argument vector: no shell ever sees a file name.
  // -spd: a listed name is that name, never a wildcard; -scsUTF-8: the list
  // is read as UTF-8 whatever the locale.
  const std::string archiveName = dayText + std::string(kArchiveExtension);
  const std::string archivePath = JoinPath(where, archiveName);
  const bool archiveExisted = FileExists(archivePath);
  TChildProcess process = TChildProcess::Start(
      archiverProgram,
      {archiverProgram, "a", "-t7z", "-spd", "-scsUTF-8", archiveName, "@" + listName}, where);
  const uint64_t startedAt = TEnv::Current().NowMicros();
  const uint64_t limit = uint64_t{kArchiverTimeLimitMinutes} * 60 * 1000000;
  while (!process.WaitFor(kPollMs)) {
    DoStatus(kPackingMessage, folder);
    DoProgress(dayIndex, dayCount - 1);
    if (TEnv::Current().NowMicros() - startedAt >= limit) {
      process.Close();  // kills the program
      // An archive the program had only begun would make every later run of
      // that day fail; one it was adding to is replaced only when it finishes.
      if (!archiveExisted) DeleteUnlessGone(archivePath);
      throw EOSError(ETIMEDOUT, "Stopped the archiver program", archiverProgram,
                     "it had not packed the exchange files of " + dayText + " within " +
                         std::to_string(kArchiverTimeLimitMinutes) +
                         " minutes; they stay for the next run");
    }
  }
  if (int code = process.ExitCode(); code != 0) {
    LogMessage(TLoggingLevel::WARNING, &homeDir, kArchiverSource,
               "The archiver program " + archiverProgram + " exited with code " +
                   std::to_string(code) + " on the exchange files of " + dayText +
                   "; they stay for the next run");
    return;
  }
  process.Close();

  const std::string success = "Archived the exchange files of " + dayText + " into " + archiveName;
  LogMessage(TLoggingLevel::INFO, &homeDir, kArchiverSource, success);
  DoStatus(success, folder);
  DeleteUnlessGone(listPath);
  const int64_t fileCount = static_cast<int64_t>(day.Files.size());
  for (int64_t i = 0; i < fileCount; ++i) {
    DeleteUnlessGone(day.Files[static_cast<size_t>(i)]);
    DoCounter(i, fileCount);
  }
}

std::string ArchiverProgramPath() {
  std::string beside = JoinPath(ProgramFolder(), kArchiverProgramName);
  if (IsExecutableFile(beside)) return beside;
  std::string onPath = FindProgramOnPath(kArchiverProgramName);
  return onPath.empty() ? beside : onPath;
}

void TidyExchangeFolders(TWorker& caller, const THomeDirConfig& homeDir,
                         const std::string& archiverProgram) {
  TArchiver archiver(caller.Owner());
  archiver.Events = caller.Events;
  const std::string folders[] = {homeDir.AuxiliaryFolder(), homeDir.ProcessedFolder()};
  if (caller.Owner().ArchiveExchangeFiles) {
    const std::string program = archiverProgram.empty() ? ArchiverProgramPath() : archiverProgram;
    for (const std::string& folder : folders) archiver.ArchiveDirectory(homeDir, folder, program);
  } else {
    for (const std::string& folder : folders) archiver.CleanDirectory(folder);
  }
}

}  // namespace Quillomar
