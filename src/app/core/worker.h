#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "persist/config.h"

namespace Quillomar {

class TDbSession;
class TWorker;

// The six events of a worker; an empty one is skipped when raised.
using TWorkerNotifyEvent = std::function<void(TWorker& sender)>;
using TWorkerProgressEvent =
    std::function<void(TWorker& sender, int64_t position, int64_t maximum)>;
using TWorkerLogEvent =
    std::function<void(TWorker& sender, TLoggingLevel level, const std::string& source,
                       const std::string& text, const THomeDirConfig* homeDir)>;
using TWorkerStatusEvent =
    std::function<void(TWorker& sender, const std::string& first, const std::string& second)>;
using TWorkerCounterEvent = std::function<void(TWorker& sender, int64_t count, int64_t second)>;

// Held together so that a parent job hands all six to a child at once.
struct TWorkerEvents {
  TWorkerNotifyEvent OnStarted;
  TWorkerNotifyEvent OnFinished;
  TWorkerProgressEvent OnProgress;
  TWorkerLogEvent OnLog;
  TWorkerStatusEvent OnStatus;
  TWorkerCounterEvent OnCounter;
};

// Folder of the local meta configurations beside the program.
inline constexpr const char* kLocalMetaFolderName = "localmeta";
std::string LocalMetaFolderPath();

// Name the database shows for the sessions of workers.
inline constexpr const char* kSessionInternalName = "Quillomar";

// Common base of the long-running database jobs. A worker is made for one
// profile (not owned) and one job, owns a database session of its own and
// reports through its events.
class TWorker {
 public:
  explicit TWorker(TProfile& owner);
  virtual ~TWorker();
  TWorker(const TWorker&) = delete;
  TWorker& operator=(const TWorker&) = delete;

  TWorkerEvents Events;

  TProfile& Owner() const { return owner_; }
  TDbSession& Session() const { return *session_; }

  // Opens the session from the owner's database settings, disconnecting
  // first. The connection always goes through the client library, so the
  // owner's Protocol is set to LIBRARY.
  void ConnectSession();

  // Passes a message to the log event, if one is assigned.
  void LogMessage(TLoggingLevel level, const THomeDirConfig* homeDir, std::string_view source,
                  std::string_view text);

  // Creates whichever of the home directory's exchange folders and the local
  // meta folder is missing, with its parents, in a fixed order; the first
  // failure stops with an Exception naming that folder.
  void PrepareHomeFolders(const THomeDirConfig& homeDir);
  // The folder of local meta configurations: LocalMetaFolderPath() from
  // construction, so every reader gets the folder beside the program unless
  // a caller (a test) points it elsewhere.
  std::string LocalMetaFolder;

 protected:
  void DoStarted();
  void DoFinished();
  void DoProgress(int64_t position, int64_t maximum);
  void DoStatus(const std::string& first, const std::string& second);
  void DoCounter(int64_t count, int64_t second);

 private:
  TProfile& owner_;
  std::unique_ptr<TDbSession> session_;
};

}  // namespace Quillomar
