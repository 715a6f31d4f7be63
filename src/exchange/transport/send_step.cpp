/*
 * Implements the send step: for each OUTBOX export of the home directory's site, in the order
 * ListExports returns them, SendSet replaces any remote leftovers, uploads the set under temporary
 * names, renames it into place, marks the export SENT and deletes the local copies. All exports
 * share one connection and its single listing. A failure stops the step at that export, leaving it
 * and any later ones OUTBOX.
 */
#include "app/core/worker.h"
#include "db/dmodule.h"
#include "db/sql/session.h"
#include "exchange/messages/exchange_errors.h"
#include "exchange/messages/messages.h"
#include "exchange/transport/ftp_step.h"
#include "exchange/transport/transfer_steps.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

// Request types whose set carries a data file.
bool CarriesData(const TExportFile& descriptor) {
  // Any other type is sent without a data file, so its set has three files.
  TRequestType type = RequestTypeOf(descriptor.Type);
  return type == TRequestType::REPLICATION || type == TRequestType::CORRECTION_MERGE ||
         type == TRequestType::COMPARISON_MERGE;
}

void DeleteIfListed(TFtpStep& step, const std::string& name) {
  if (const TRemoteEntry* entry = step.Find(name)) step.Client().Delete(entry->Name);
}

void SendSet(TFtpStep& step, TWorker& worker, TDM& dm, const THomeDirConfig& homeDir,
             const TExportFile& descriptor) {
  const std::string outbox = homeDir.OutboxFolder();
  const bool withData = CarriesData(descriptor);
  const std::string data = descriptor.DataFileName(), meta = descriptor.MetaFileName(),
                    request = descriptor.RequestFileName(),
                    signature = descriptor.SignatureFileName();
  const std::string prefix = kTemporaryNamePrefix;

  // Both the final and the temporary names of a retried set are removed; Find relies on the
  // connect-time listing, so only files present then are deleted.
  for (const std::string& name : {data, meta, request, signature}) {
    DeleteIfListed(step, name);
    DeleteIfListed(step, prefix + name);
  }
  std::vector<std::string> uploads;
  if (withData) uploads.push_back(data);
  for (const std::string& name : {meta, request, signature}) uploads.push_back(name);
  for (const std::string& name : uploads) {
    step.Client().Upload(JoinPath(outbox, name), prefix + name);
    step.Log(TLoggingLevel::DEBUG, "Uploaded " + name);
  }
  // The request gets its name last: the server never sees a request whose
  // companions are incomplete.
  std::vector<std::string> renames;
  if (withData) renames.push_back(data);
  for (const std::string& name : {meta, signature, request}) renames.push_back(name);
  for (const std::string& name : renames) step.Client().Rename(prefix + name, name);

  TDbSession& session = worker.Session();
  try {
    session.StartTransaction();
    dm.SetExportStatus(session, descriptor.ExportID, TExportStatus::SENT);
    session.Commit();
  } catch (...) {
    // The status change is rolled back and the error passes on, leaving the export OUTBOX although
    // its files are complete on the server; the next send deletes and uploads them again.
    if (session.InTransaction()) session.Rollback();
    throw;
  }
  // Local files go only after the commit, so a failed upload, rename or status update keeps them
  // for the next send.
  for (const std::string& name : uploads) DeleteFile(JoinPath(outbox, name));
}

}  // namespace

int SendOutbox(TWorker& worker, TDM& dm, const THomeDirConfig& homeDir,
               const TTransferOptions& options) {
  TFTPSiteConfig* site = worker.Owner().CurrentFTPSite();
  if (!site) {
    worker.LogMessage(TLoggingLevel::CRITICAL, &homeDir, kTransportLogSource,
                      "No FTP site is configured; nothing is sent");
    return 0;
  }
  int sent = 0;
  try {
    TFtpStep step(worker, homeDir, *site, options, kRequestFolderName);
    TExportFileList exports;
    dm.ListExports(worker.Session(), homeDir.EmitentID, homeDir.FilialID, TExportStatus::OUTBOX,
                   exports);
    for (const TExportFile& descriptor : exports) {
      SendSet(step, worker, dm, homeDir, descriptor);
      ++sent;
    }
  } catch (const std::exception& error) {
    throw EReplicationCommError("Sending to FTP site " + SiteName(*site) + " failed", error.what());
  }
  // The count is logged only when every export was sent; a failure throws past it.
  worker.LogMessage(TLoggingLevel::INFO, &homeDir, kTransportLogSource,
                    std::to_string(sent) + " export(s) sent");
  return sent;
}

}  // namespace Quillomar
