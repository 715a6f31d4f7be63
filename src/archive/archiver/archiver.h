#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/worker.h"
#include "platform/date_time.h"
#include "platform/directory_list.h"

namespace Quillomar {

// Fixed texts of the archiving run.
inline constexpr const char* kArchiverProgramName = "7za";
inline constexpr const char* kArchiverSource = "Archiver";
inline constexpr const char* kScanningMessage = "Looking for old exchange files";
inline constexpr const char* kPackingMessage = "Packing old exchange files into daily archives";
inline constexpr std::string_view kListFileExtension = ".lst";
inline constexpr std::string_view kArchiveExtension = ".7z";

// Exchange files older than one day (strictly more than this many seconds).
inline constexpr int64_t kExchangeFileMaxAgeSeconds = 86400;

// The archiver program gets this long for one day's files, far more than
// packing a day of exchange files takes; a program still running then is
// taken to hang, is killed, and the run stops with an error.
inline constexpr unsigned kArchiverTimeLimitMinutes = 30;

// End-of-cycle housekeeping of the exchange folders: deletes the old
// exchange files of a folder, or packs them into one archive per day
// (<folder>/YYYY-MM-DD.7z, from the list file <folder>/YYYY-MM-DD.lst that
// names one full path per line) and then deletes them. The age of a file is
// measured against the wall clock of TEnv. Every failure is logged at
// critical level before it is raised; a file that is gone by the time it is
// deleted is no failure.
class TArchiver : public TWorker {
 public:
  explicit TArchiver(TProfile& owner) : TWorker(owner) {}

  // The files of one day, in the order the folder listed them, and the time
  // of the first of them.
  struct TArchiveList {
    TSystemTime FirstFileTime;
    std::vector<std::string> Files;
  };

  // Deletes the old exchange files of the folder; a folder that cannot be
  // searched is left alone. A failed deletion stops with EOSError naming
  // the file; one already gone is skipped.
  void CleanDirectory(const std::string& folder);

  // Packs the old exchange files of the folder per day of their last-write
  // time (UTC) with `archiverProgram`, run in the folder, and deletes a
  // day's files and list file when the program exits with 0; otherwise they
  // stay for the next run, a warning is logged and the next day goes on. A
  // program named without a folder is looked up on PATH, a relative one from
  // the current folder, both before the run changes folders. Files whose
  // names cannot stand in the list (see IsListablePath) are left out with a
  // warning. A program that runs longer than kArchiverTimeLimitMinutes is
  // killed, an archive it had started is removed, and EOSError is raised.
  void ArchiveDirectory(const THomeDirConfig& homeDir, const std::string& folder,
                        const std::string& archiverProgram);

  // Day key of a calendar date: year in bits 32-63, month in 16-31, day in 0-15.
  static uint64_t DayKey(const TSystemTime& time);

 private:
  struct TCandidate {
    std::string Path;
    int64_t LastWriteNs;
  };
  // The exchange files among a folder's entries that are old enough.
  std::vector<TCandidate> SelectOldFiles(const std::string& folder,
                                         const std::vector<TDirectoryEntry>& entries);
  void PackDirectory(const THomeDirConfig& homeDir, const std::string& folder,
                     const std::string& archiverProgram);
  // `folder` as the caller named it, for the events; `where` the same as an
  // absolute path, for the work.
  void ArchiveDay(const THomeDirConfig& homeDir, const std::string& folder,
                  const std::string& where, const TArchiveList& day,
                  const std::string& archiverProgram, int64_t dayIndex, int64_t dayCount);

  std::map<uint64_t, TArchiveList> days_;
};

// Full path of the archiver program: the program's own folder first, then
// the absolute folders on PATH.
std::string ArchiverProgramPath();

// The housekeeping that closes every exchange cycle, for one home directory:
// a TArchiver of the caller's profile with the caller's events archives the
// AuxiliaryFolder and then the ProcessedFolder when the profile's
// ArchiveExchangeFiles is on, and cleans them otherwise. An empty
// `archiverProgram` means ArchiverProgramPath().
void TidyExchangeFolders(TWorker& caller, const THomeDirConfig& homeDir,
                         const std::string& archiverProgram = {});

}  // namespace Quillomar
