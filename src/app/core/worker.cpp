/*
 * Implements the worker base. Construction fixes the local meta folder beside the program and
 * gives the worker a database session of its own. ConnectSession opens that session from the
 * owning profile's database settings. PrepareHomeFolders creates the missing exchange folders
 * before a job uses them. Messages and the Do methods reach the caller only through the Events
 * handlers, and each handler left empty is skipped.
 */
#include "app/core/worker.h"

#include "db/sql/session.h"
#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

constexpr const char* kWorkerSource = "Worker";
constexpr const char* kPreparingFolders = "Checking the folders of the home directory";

}  // namespace

std::string LocalMetaFolderPath() {
  return JoinPath(ProgramFolder(), kLocalMetaFolderName);
}

TWorker::TWorker(TProfile& owner)
    : LocalMetaFolder(LocalMetaFolderPath()),
      owner_(owner),
      session_(std::make_unique<TDbSession>()) {}

TWorker::~TWorker() {
  try {
    session_->Disconnect();
  } catch (const std::exception&) {
    // Nothing is left to tell; the session's own destruction rolls back.
  }
}

void TWorker::ConnectSession() {
  // A session that is already connected is dropped first, so a second call reconnects with the
  // current settings and loses any work not yet committed.
  if (session_->Connected()) session_->Disconnect();
  // The session never commits on its own: every job ends its own transactions.
  TDatabaseConfig& database = owner_.Database;
  // This writes into the owner's settings, so the profile itself changes and a later save of it
  // stores LIBRARY.
  database.Protocol = TDatabaseProtocol::LIBRARY;
  session_->SetInternalName(kSessionInternalName);
  session_->Connect(database.User, database.UsablePassword(), database.SID);
}

void TWorker::LogMessage(TLoggingLevel level, const THomeDirConfig* homeDir,
                         std::string_view source, std::string_view text) {
  // The views are copied into strings because the event takes const std::string&; homeDir passes
  // through unchanged, null included, for messages tied to no home directory.
  if (Events.OnLog) Events.OnLog(*this, level, std::string(source), std::string(text), homeDir);
}

void TWorker::PrepareHomeFolders(const THomeDirConfig& homeDir) {
  LogMessage(TLoggingLevel::DEBUG, &homeDir, kWorkerSource, kPreparingFolders);
  // Each folder is paired with the prefix of its error message. The array order is the creation
  // order, so a failure leaves the earlier folders made and the later ones unmade.
  const struct {
    const char* pattern;
    std::string path;
  } folders[] = {
      {"Cannot create the inbox folder", homeDir.InboxFolder()},
      {"Cannot create the outbox folder", homeDir.OutboxFolder()},
      {"Cannot create the auxiliary folder", homeDir.AuxiliaryFolder()},
      {"Cannot create the pending folder", homeDir.PendingFolder()},
      {"Cannot create the work folder", homeDir.WorkFolder()},
      {"Cannot create the processed folder", homeDir.ProcessedFolder()},
      {"Cannot create the error folder", homeDir.ErrorFolder()},
      {"Cannot create the folder of local meta configurations", LocalMetaFolder},
  };
  for (const auto& folder : folders) {
    // An existing folder is skipped, so a second call does nothing but log. A regular file at the
    // path is not a directory, so it reaches ForceDirectories and fails there.
    if (DirectoryExists(folder.path)) continue;
    try {
      ForceDirectories(folder.path);
    } catch (const EOSError& error) {
      // Only EOSError is rewritten: the message becomes the prefix, the quoted path and the system
      // text of the error code. For example, a regular file in place of the auxiliary folder gives
      // Cannot create the auxiliary folder "<path>": followed by the ENOTDIR text.
      throw Exception(std::string(folder.pattern) + " \"" + folder.path +
                      "\": " + SystemErrorText(error.ErrorCode()));
    }
  }
}

void TWorker::DoStarted() {
  if (Events.OnStarted) Events.OnStarted(*this);
}

void TWorker::DoFinished() {
  if (Events.OnFinished) Events.OnFinished(*this);
}

void TWorker::DoProgress(int64_t position, int64_t maximum) {
  if (Events.OnProgress) Events.OnProgress(*this, position, maximum);
}

void TWorker::DoStatus(const std::string& first, const std::string& second) {
  if (Events.OnStatus) Events.OnStatus(*this, first, second);
}

void TWorker::DoCounter(int64_t count, int64_t second) {
  if (Events.OnCounter) Events.OnCounter(*this, count, second);
}

}  // namespace Quillomar
