/*
 * Drives one client exchange cycle. Execute checks the settings and that the database belongs to
 * the home directory's site; ordinary mode then processes inbox responses, queues pending exports,
 * sends the outbox and, when nothing was sent and the chain allows it, makes the next incremental
 * export, while the correction modes register a correction comparison request instead. The nested
 * response handling admits each response file, applies received exports through the importer or
 * merges a correction comparison through the Merge callback. Export records move through PENDING,
 * OUTBOX, SUCCESS and FAILED as their files move from the pending folder to the outbox; sets that
 * fail a check go to the error folder.
 */
#include "exchange/client_replication.h"

#include <memory>
#include <vector>

#include "archive/time_bias.h"
#include "crypto/signers.h"
#include "db/sql/session.h"
#include "exchange/messages/signed_set.h"
#include "exchange/messages/verified_meta.h"
#include "exchange/messages/version_check.h"
#include "exchange/received_set.h"
#include "exchange/transport/transfer_steps.h"
#include "jobs/exporter.h"
#include "jobs/importer.h"
#include "persist/enum_names.h"
#include "platform/directory_list.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool IsCorrectionComparison(TExportType type) {
  return type == TExportType::CORRECTION_COMPARE || type == TExportType::CORRECTION_COMPARE_AUTO;
}

// For issuer 12 and branch 3 this gives "12/3".
std::string SiteText(uint32_t emitentID, uint32_t filialID) {
  return std::to_string(emitentID) + "/" + std::to_string(filialID);
}

// The files of a response's set: those named after its request data, then
// those named after its response data.
std::vector<std::string> ResponseSetNames(const TResponse& response) {
  std::vector<std::string> names;
  for (const TExportFile* data : {static_cast<const TExportFile*>(&response.RequestData),
                                  static_cast<const TExportFile*>(&response.ResponseData)}) {
    // A part without an export ID adds nothing; each other part adds its meta, data, response and
    // signature names. Admit calls this only to see whether the names can be formed.
    if (data->ExportID.empty()) continue;
    for (const std::string& name : {data->MetaFileName(), data->DataFileName(),
                                    data->ResponseFileName(), data->SignatureFileName()})
      names.push_back(name);
  }
  return names;
}

}  // namespace

// The handling of the response files in a home directory's inbox.
class TClientReplication::TResponseHandling {
 public:
  // Holds references to the client, the home directory and the caller's correction flag, so it
  // must not outlive them; the flag is set when the server reports a broken chain.
  TResponseHandling(TClientReplication& client, const THomeDirConfig& homeDir,
                    bool& correctionNeeded)
      : client_(client), homeDir_(homeDir), correctionNeeded_(correctionNeeded) {}

  int Run();

 private:
  // False when the file was set aside.
  bool Admit(const std::string& fileName, const TResponse& response);
  // The status the answer gives the export it answers: SUCCESS, or FAILED
  // for any other response code.
  void RecordAnswer(const TResponse& response);
  int ApplyExport(const TResponse& response);
  int Merge(const TResponse& response);
  std::unique_ptr<TReceivedSet> Receive(const TResponse& response);
  void MoveSet(const TResponse& response, const std::string& to) {
    MoveFiles(ResponseSetNames(response), homeDir_.InboxFolder(), to);
  }
  void Log(TLoggingLevel level, const std::string& text) { client_.Log(level, &homeDir_, text); }

  TClientReplication& client_;
  const THomeDirConfig& homeDir_;
  bool& correctionNeeded_;
  // Loaded on the first Receive and reused for every later response of the same run.
  std::unique_ptr<TPublicKey> serverKey_;
};

int TClientReplication::TResponseHandling::Run() {
  std::vector<TDirectoryEntry> entries;
  ListDirectory(homeDir_.InboxFolder(), entries);
  int counted = 0;
  for (const TDirectoryEntry& entry : entries) {
    // Only response files drive the handling; the other files of a set are reached through the
    // names each response forms.
    if (entry.IsDirectory || entry.Name.front() == '.' ||
        !EndsWith(entry.Name, kResponseFileSuffix))
      continue;
    TResponse response;
    response.LoadFromFile(JoinPath(homeDir_.InboxFolder(), entry.Name));
    if (!Admit(entry.Name, response)) continue;

    const TResponseData& answer = response.ResponseData;
    TExportFile recorded;
    // A re-delivered answer whose export is already registered as received is moved to processed
    // without being applied again.
    if (!answer.ExportID.empty() &&
        client_.DM.FindReceivedExport(client_.Session(), answer.ExportID, recorded)) {
      Log(TLoggingLevel::DEBUG,
          "Export " + answer.ExportID + " was applied before; moved to the processed folder");
      MoveSet(response, homeDir_.ProcessedFolder());
      continue;
    }
    // counted adds one per handled response; Merge adds zero for a stale answer it sets aside. The
    // default branch leaves the set in the inbox uncounted, so it is met again on every pass.
    switch (response.ResponseType) {
      case TResponseType::REPLICATION:
      case TResponseType::CORRECTION_MERGE:
        counted += ApplyExport(response);
        break;
      case TResponseType::CORRECTION_COMPARE:
      case TResponseType::CORRECTION_COMPARE_AUTO:
        counted += Merge(response);
        break;
      case TResponseType::UNKNOWN:
        Log(TLoggingLevel::DEBUG, "A response without an export: " + response.ResponseMessage);
        // The refused export stays SENT: marked FAILED, it would stop this
        // cycle before the correction the flag asks for.
        if (response.ResponseCode == TResponseCode::FAILED_NEED_CORR) {
          Log(TLoggingLevel::INFO, "The server answers that the chain is broken");
          Log(TLoggingLevel::INFO, "A correction comparison follows");
          correctionNeeded_ = true;
        }
        // A handled response resets the owner's FTP attempt count, as ApplyExport and Merge do.
        MoveSet(response, homeDir_.ProcessedFolder());
        client_.Owner().ResetFTPAttempts();
        ++counted;
        break;
      default:
        break;  // comparisons wait in the inbox
    }
  }
  Log(TLoggingLevel::INFO, std::to_string(counted) + " response(s) processed");
  return counted;
}

bool TClientReplication::TResponseHandling::Admit(const std::string& fileName,
                                                  const TResponse& response) {
  // Every file the handling moves is named from the response's own data, so
  // a response whose names cannot be formed, or that lies under another
  // name, is set aside before anything else.
  std::string expected;
  try {
    // Called only for its exceptions: a set whose names cannot be formed fails here, before any
    // file is moved.
    ResponseSetNames(response);
    expected = response.FileName();
  } catch (const std::exception& error) {
    // An empty expected name always differs from the directory entry's name, so the file goes to
    // the error folder below without a second log line.
    expected.clear();
    Log(TLoggingLevel::CRITICAL, "The response \"" + fileName + "\" names no valid export (" +
                                     error.what() + "); moved to the error folder");
  }
  if (!expected.empty() && expected != fileName)
    Log(TLoggingLevel::CRITICAL, "The response \"" + fileName + "\" describes the file \"" +
                                     expected + "\"; moved to the error folder");
  // Only the response file itself is moved, not the set: its set names either cannot be formed or
  // belong to another file.
  if (expected != fileName) {
    MoveFileReplacing(JoinPath(homeDir_.InboxFolder(), fileName),
                      JoinPath(homeDir_.ErrorFolder(), fileName));
    return false;
  }
  const TRequestData& request = response.RequestData;
  // Past the name check the set names can be formed, so a response for another issuer or branch
  // sends its whole set to the error folder.
  if (request.EmitentID != homeDir_.EmitentID) {
    Log(TLoggingLevel::CRITICAL, "The response \"" + fileName + "\" is for issuer " +
                                     std::to_string(request.EmitentID) + ", this site is issuer " +
                                     std::to_string(homeDir_.EmitentID) +
                                     "; moved to the error folder");
    MoveSet(response, homeDir_.ErrorFolder());
    return false;
  }
  if (request.FilialID != homeDir_.FilialID) {
    Log(TLoggingLevel::CRITICAL, "The response \"" + fileName + "\" is for branch " +
                                     std::to_string(request.FilialID) + ", this site is " +
                                     SiteText(homeDir_.EmitentID, homeDir_.FilialID) +
                                     "; moved to the error folder");
    MoveSet(response, homeDir_.ErrorFolder());
    return false;
  }
  return true;
}

void TClientReplication::TResponseHandling::RecordAnswer(const TResponse& response) {
  const TRequestData& request = response.RequestData;
  TExportFile sent;
  // An answer naming no request, or a request this database never registered, changes no status.
  if (request.ExportID.empty() || !client_.DM.FindExport(client_.Session(), request.ExportID, sent))
    return;
  // SUCCESS maps to SUCCESS; FAILED_NEED_CORR and every other code map to FAILED. The UNKNOWN case
  // in Run never calls this, which is how a refused export keeps its status.
  TExportStatus status = response.ResponseCode == TResponseCode::SUCCESS ? TExportStatus::SUCCESS
                                                                         : TExportStatus::FAILED;
  // The status is written in a transaction of its own, apart from the import that follows.
  client_.InTransaction(
      [&] { client_.DM.SetExportStatus(client_.Session(), request.ExportID, status); });
  if (status == TExportStatus::FAILED)
    Log(TLoggingLevel::CRITICAL,
        "The server did not take export " + request.ExportID + ": " + response.ResponseMessage);
}

int TClientReplication::TResponseHandling::ApplyExport(const TResponse& response) {
  Log(TLoggingLevel::DEBUG, "A " + std::string(EnumName(response.ResponseType)) + " response");
  RecordAnswer(response);
  // An answer that carries no export only records the verdict, then its set moves to processed and
  // still counts as one.
  if (response.CarriesExport()) {
    Log(TLoggingLevel::DEBUG,
        "Checking the signatures of export " + response.ResponseData.ExportID);
    // Receive throws after moving the set to the error folder; the exception leaves Run, so the
    // later inbox files wait for the next cycle.
    std::unique_ptr<TReceivedSet> received = Receive(response);
    Log(TLoggingLevel::DEBUG, "Applying export " + response.ResponseData.ExportID);
    TMetaConfig& meta = received->Meta();
    CheckVersionLabel(meta, TReplicationRole::CLIENT, client_.DM, client_.Session());
    TExportFile descriptor;
    descriptor.Assign(response.ResponseData);
    THomeDirConfig privateHomeDir;
    // privateHomeDir is a copy of the home directory whose inbox the received set points at
    // itself; the importer reads the export through it rather than through the real inbox.
    received->PointInboxHere(homeDir_, privateHomeDir);
    TImporter importer(client_.Owner());
    importer.Events = client_.Events;
    importer.CodePage = meta.EffectiveCodePage();
    importer.Import(descriptor, privateHomeDir, client_.DM.GetDatabaseVersion(client_.Session()),
                    meta.ServerDiffParams);
  }
  // Reached only when the import returns, so a failed import leaves the set in the inbox to be
  // tried again.
  MoveSet(response, homeDir_.ProcessedFolder());
  client_.Owner().ResetFTPAttempts();
  return 1;
}

int TClientReplication::TResponseHandling::Merge(const TResponse& response) {
  bool automatic = response.ResponseType == TResponseType::CORRECTION_COMPARE_AUTO;
  Log(TLoggingLevel::DEBUG,
      automatic ? "An automatic correction comparison arrived" : "A correction comparison arrived");
  const TRequestData& request = response.RequestData;
  if (request.ExportID.empty())
    throw EReplicationError("The correction comparison names no request");
  TExportFile last;
  if (!client_.DM.FindLastExport(client_.Session(), homeDir_.EmitentID, homeDir_.FilialID, last))
    throw EReplicationError("A correction comparison arrived, but this site has no export");
  // A comparison answering an earlier request than the site's last export is stale; it is set
  // aside and counts as zero.
  if (last.ExportID != request.ExportID) {
    Log(TLoggingLevel::DEBUG, "The correction comparison answers export " + request.ExportID +
                                  ", the last export is " + last.ExportID +
                                  "; moved to the error folder");
    MoveSet(response, homeDir_.ErrorFolder());
    return 0;
  }
  // A cancelled merge below marks the comparison FAILED, so a repeated answer to it is refused
  // here.
  if (last.Status == TExportStatus::FAILED)
    throw EReplicationError("The correction comparison " + last.ExportID +
                            " was cancelled; start a new one");
  // Moved before throwing so the same empty answer is not met again on the next pass.
  if (!response.CarriesExport()) {
    MoveSet(response, homeDir_.ErrorFolder());
    throw EReplicationError("The answer to correction comparison " + last.ExportID +
                            " carries no export" +
                            (response.ResponseMessage.empty()
                                 ? std::string()
                                 : ": the server answers \"" + response.ResponseMessage + "\""));
  }
  Log(TLoggingLevel::DEBUG, "Checking the signatures of export " + response.ResponseData.ExportID);
  std::unique_ptr<TReceivedSet> received = Receive(response);

  Log(TLoggingLevel::DEBUG, "Exporting this site's data of the period for the comparison");
  TDbSession& session = client_.Session();
  TExportFile comparison;
  comparison.ExportID = client_.NewExportID();
  comparison.ChangeID = client_.CurrentChangeID();
  comparison.EmitentID = homeDir_.EmitentID;
  comparison.FilialID = homeDir_.FilialID;
  comparison.ExportDate = CurrentExportDate();
  // The comparison export is chained after the last export and takes the period and bias from the
  // server's answer, so both sides cover the same span.
  comparison.Type = TExportType::CORRECTION_MERGE;
  comparison.PrevExportID = last.ExportID;
  comparison.FilterDateFrom = response.ResponseData.FilterDateFrom;
  comparison.FilterDateTo = response.ResponseData.FilterDateTo;
  comparison.GMTBias = response.ResponseData.GMTBias;
  TMetaConfig meta;
  std::string metaContent;
  client_.LoadClientMeta(meta, metaContent);
  TExporter exporter(client_.Owner(), TExportSide::CLIENT);
  exporter.Events = client_.Events;
  // The exporter leaves the data file in the work folder, where the merge task points at it.
  exporter.Export(comparison, TMetaFileContent{client_.Owner().Replication.MetaFile, metaContent},
                  homeDir_, meta.ClientFullParams);

  TExportFile merged;
  // The merge result copies the comparison descriptor but gets a fresh ID and PENDING status, so
  // QueuePendingExports later moves its files to the outbox as the next export after the last one.
  merged.Assign(comparison);
  merged.Status = TExportStatus::PENDING;
  merged.ExportID = client_.NewExportID();
  TMergeTask task;
  task.ClientExportFile = JoinPath(homeDir_.WorkFolder(), comparison.DataFileName());
  task.ServerExportFile = JoinPath(received->Folder(), response.ResponseData.DataFileName());
  task.Automatic = automatic;
  task.MergeDescriptor = &merged;
  task.HomeDir = &homeDir_;
  // Without a Merge callback the merge counts as cancelled.
  bool done = client_.Merge && client_.Merge(client_, task);
  // The comparison file served its purpose either way.
  std::string comparisonFile = task.ClientExportFile;
  if (FileExists(comparisonFile)) DeleteFile(comparisonFile);
  // On cancel the comparison is marked FAILED, which makes RunOrdinary demand a new correction
  // comparison; the server's set stays in the inbox and the next handling of it stops at the
  // FAILED check above.
  if (!done) {
    client_.InTransaction(
        [&] { client_.DM.SetExportStatus(session, last.ExportID, TExportStatus::FAILED); });
    throw EReplicationError("The merge of correction comparison " + last.ExportID +
                            " was cancelled");
  }
  {
    // Commit follows the meta write and the data move, so a failing file step throws with the
    // registrations of the received answer, the confirmed comparison and the merge result still
    // uncommitted.
    TDbTransaction transaction(session);
    TExportFile answer;
    answer.Assign(response.ResponseData);
    answer.Status = TExportStatus::SUCCESS;
    client_.DM.RegisterReceivedExport(session, answer);
    client_.DM.SetExportStatus(session, last.ExportID, TExportStatus::SUCCESS);
    client_.DM.RegisterExport(session, merged);
    WriteFileAtomically(JoinPath(homeDir_.PendingFolder(), merged.MetaFileName()), metaContent,
                        0644);
    MoveFileReplacing(JoinPath(homeDir_.WorkFolder(), merged.DataFileName()),
                      JoinPath(homeDir_.PendingFolder(), merged.DataFileName()));
    transaction.Commit();
  }
  // The response set stays in the inbox; the next pass finds its answer registered as received and
  // moves it to processed.
  client_.Owner().ResetFTPAttempts();
  return 1;
}

std::unique_ptr<TReceivedSet> TClientReplication::TResponseHandling::Receive(
    const TResponse& response) {
  const TResponseData& answer = response.ResponseData;
  try {
    // The exchange certificate is parsed once per handling, on the first response that carries an
    // export.
    if (!serverKey_) {
      serverKey_ = std::make_unique<TPublicKey>(client_.Provider);
      serverKey_->LoadFromText(client_.Owner().Replication.ExchangeCertificate);
    }
    // The signed names of the set are checked against the server key, and the meta against the
    // authority key, with copies kept in the work folder.
    return std::make_unique<TReceivedSet>(homeDir_.InboxFolder(), answer.SignatureFileName(),
                                          ResponseSetSignedNames(answer), answer.MetaFileName(),
                                          homeDir_.WorkFolder(), client_.Provider, *serverKey_,
                                          client_.AuthorityKey);
  } catch (const std::exception&) {
    Log(TLoggingLevel::CRITICAL, "The signatures of export " + answer.ExportID +
                                     " do not hold; its files are moved to the error folder");
    MoveSet(response, homeDir_.ErrorFolder());
    throw;
  }
}

// Stops at the first missing setting with an EReplicationConfigError that names it; the meta file
// must also exist on disk.
void TClientReplication::CheckConfiguration(const THomeDirConfig& homeDir) {
  const TReplicationConfig& replication = Owner().Replication;
  if (homeDir.Path.empty()) throw EReplicationConfigError("The home directory has no path (Path)");
  if (homeDir.EmitentID == 0)
    throw EReplicationConfigError("The home directory has no issuer number (EmitentID)");
  if (homeDir.ClientGUID.empty())
    throw EReplicationConfigError("The home directory has no client GUID (ClientGUID)");
  if (replication.ExchangeKey.empty())
    throw EReplicationConfigError("This site has no exchange key (ExchangeKey) to sign with");
  if (replication.ExchangeCertificate.empty())
    throw EReplicationConfigError(
        "The server's public key (ExchangeCertificate) is not configured");
  if (Owner().FTPSites.Empty()) throw EReplicationConfigError("The profile has no FTP site");
  if (replication.MetaFile.empty())
    throw EReplicationConfigError("No meta configuration file (MetaFile) is configured");
  if (!FileExists(replication.MetaFile))
    throw EReplicationConfigError("The meta configuration file \"" + replication.MetaFile +
                                  "\" does not exist");
  if (Owner().Database.SID.empty())
    throw EReplicationConfigError("The database settings name no database (SID)");
}

void TClientReplication::LoadClientMeta(TMetaConfig& meta, std::string& content) {
  const std::string& path = Owner().Replication.MetaFile;
  // The exact bytes read are kept in content, so the exports carry the same meta text whose
  // signature was checked.
  content = ReadWholeFile(path);
  LoadVerifiedMetaConfig(meta, content, path, Provider, AuthorityKey);
  TVersionLabelCheck check = CheckVersionLabel(meta, TReplicationRole::CLIENT, DM, Session());
  // A version label that does not match only warns.
  if (!check.Matches)
    Log(TLoggingLevel::WARNING, nullptr,
        "The meta configuration is labelled for version \"" + check.Label +
            "\"; the database has version \"" + check.DatabaseVersion + "\"");
}

void TClientReplication::Execute(TClientCycleMode mode, int32_t bias, double periodFrom,
                                 double periodTo, bool& correctionNeeded) {
  const THomeDirConfig& homeDir = Owner().Replication.HomeDir;
  // Setup failures are logged and rethrown before any exchange step runs.
  try {
    TFTPSiteConfig* site = Owner().CurrentFTPSite();
    Log(TLoggingLevel::INFO, &homeDir,
        site ? "The exchange uses the FTP site " + site->Host + ":" + std::to_string(site->Port)
             : std::string("The profile has no FTP site"));
    // The configured meta file; the one beside the program when none is set.
    if (Owner().Replication.MetaFile.empty()) Owner().Replication.MetaFile = ClientMetaFilePath();
    CheckConfiguration(homeDir);
    PrepareHomeFolders(homeDir);
    Log(TLoggingLevel::DEBUG, &homeDir, "The exchange folders are ready");
    ConnectSession();
    uint32_t emitentID = 0;
    uint32_t filialID = 0;
    DM.GetSiteIDs(Session(), emitentID, filialID);
    // The site numbers stored in the database must match the home directory, or the cycle stops
    // before any file moves.
    if (emitentID != homeDir.EmitentID)
      throw EReplicationConfigError("The database belongs to issuer " + std::to_string(emitentID) +
                                    ", the home directory to issuer " +
                                    std::to_string(homeDir.EmitentID));
    if (filialID != homeDir.FilialID)
      throw EReplicationConfigError("The database belongs to branch " + std::to_string(filialID) +
                                    ", the home directory to branch " +
                                    std::to_string(homeDir.FilialID));
  } catch (const std::exception& error) {
    Log(TLoggingLevel::CRITICAL, &homeDir, DescribeFailure(error));
    throw;
  }

  // The first failure is held so the queue, send and tidy steps still run, letting pending work
  // leave even when the cycle failed.
  std::exception_ptr failure;
  bool finishCycle = true;
  try {
    if (mode == TClientCycleMode::ORDINARY)
      finishCycle = RunOrdinary(homeDir, bias, periodFrom, periodTo, correctionNeeded);
    else
      StartCorrection(mode, homeDir, bias, periodFrom, periodTo);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // finishCycle is false when RunOrdinary already sent something or a correction is needed, and
    // then the steps are skipped. The correction modes leave it true, so the comparison request
    // just registered as OUTBOX is sent in this same cycle.
    if (finishCycle || failure) {
      QueuePendingExports(homeDir);
      SendOutbox(homeDir);
      TidyExchangeFolders(homeDir);
    }
  } catch (...) {
    // A failure in these steps replaces an earlier held one.
    failure = std::current_exception();
  }
  if (failure) {
    try {
      // Rethrown once to log it a single time and pass it on to the caller.
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      Log(TLoggingLevel::CRITICAL, &homeDir, DescribeFailure(error));
      throw;
    }
  }
  Log(TLoggingLevel::INFO, &homeDir, "The exchange cycle ends");
}

void TClientReplication::StartCorrection(TClientCycleMode mode, const THomeDirConfig& homeDir,
                                         int32_t bias, double periodFrom, double periodTo) {
  bool automatic = mode == TClientCycleMode::AUTOMATIC_CORRECTION;
  Log(TLoggingLevel::INFO, &homeDir,
      automatic ? "An automatic correction comparison starts" : "A correction comparison starts");
  // Drops the exports not yet sent before the comparison request starts a new chain.
  InTransaction(
      [&] { DM.PrepareCorrection(Session(), homeDir.EmitentID, false, homeDir.FilialID); });
  Log(TLoggingLevel::DEBUG, &homeDir, "The exports not yet sent are dropped");
  TExportFile descriptor;
  descriptor.ExportID = NewExportID();
  // The comparison request does not point back at the last export, so it opens a new chain.
  descriptor.PrevExportID = kClientSourceText;
  descriptor.ChangeID = CurrentChangeID();
  descriptor.EmitentID = homeDir.EmitentID;
  descriptor.FilialID = homeDir.FilialID;
  descriptor.ExportDate = CurrentExportDate();
  // Registered straight as OUTBOX: it has no pending files, and SendOutbox forms its request set,
  // copying the meta file since its type is neither FULL nor INCREMENTAL.
  descriptor.Status = TExportStatus::OUTBOX;
  descriptor.Type =
      automatic ? TExportType::CORRECTION_COMPARE_AUTO : TExportType::CORRECTION_COMPARE;
  descriptor.FilterDateFrom = periodFrom;
  descriptor.FilterDateTo = periodTo;
  descriptor.GMTBias = bias;
  Log(TLoggingLevel::DEBUG, &homeDir, "Correction comparison " + descriptor.ExportID);
  InTransaction([&] { DM.RegisterExport(Session(), descriptor); });
}

bool TClientReplication::RunOrdinary(const THomeDirConfig& homeDir, int32_t bias, double periodFrom,
                                     double periodTo, bool& correctionNeeded) {
  // Fetch and process repeat until a pass handles no response, since each applied answer can let
  // the next one through.
  while (ReceiveResponses(homeDir, correctionNeeded) > 0) {
  }
  QueuePendingExports(homeDir);
  // Anything sent ends the cycle; returning false keeps Execute from queueing and sending again.
  if (SendOutbox(homeDir) > 0) {
    Log(TLoggingLevel::INFO, &homeDir, "The exchange cycle ends after sending");
    return false;
  }
  TExportFile last;
  // The checks run in order: no export, a FAILED last export, an awaited comparison answer when no
  // correction is asked for, a correction being asked for, then a last export not yet SUCCESS.
  // Only a SUCCESS export with the flag clear reaches the new incremental export.
  if (!DM.FindLastExport(Session(), homeDir.EmitentID, homeDir.FilialID, last))
    throw EReplicationError(
        "This site has no export yet; the chain starts with a correction comparison");
  if (last.Status == TExportStatus::FAILED)
    throw EReplicationError("The last export " + last.ExportID +
                            " failed; a correction comparison is needed");
  if (IsCorrectionComparison(last.Type) && !correctionNeeded)
    throw EReplicationError(std::string(last.Type == TExportType::CORRECTION_COMPARE_AUTO
                                            ? "The answer to the automatic correction comparison "
                                            : "The answer to the correction comparison ") +
                            last.ExportID + " is awaited");
  if (correctionNeeded) {
    Log(TLoggingLevel::INFO, &homeDir,
        "The exchange cycle ends: a correction comparison is needed");
    return false;
  }
  Log(TLoggingLevel::INFO, &homeDir,
      "The last export " + last.ExportID + " is " + std::string(EnumName(last.Status)));
  if (last.Status != TExportStatus::SUCCESS)
    throw EReplicationError("The last export " + last.ExportID +
                            " is not yet confirmed by the server");
  Log(TLoggingLevel::DEBUG, &homeDir, "Making the next export");
  TExportFile descriptor;
  descriptor.ExportID = NewExportID();
  descriptor.ChangeID = CurrentChangeID();
  descriptor.EmitentID = homeDir.EmitentID;
  descriptor.FilialID = homeDir.FilialID;
  descriptor.ExportDate = CurrentExportDate();
  descriptor.Type = TExportType::INCREMENTAL;
  descriptor.PrevExportID = last.ExportID;
  descriptor.FilterDateFrom = periodFrom;
  descriptor.FilterDateTo = periodTo;
  descriptor.GMTBias = bias;
  TMetaConfig meta;
  std::string metaContent;
  LoadClientMeta(meta, metaContent);
  Log(TLoggingLevel::DEBUG, &homeDir, "The meta configuration is loaded");
  TExporter exporter(Owner(), TExportSide::CLIENT);
  exporter.Events = Events;
  exporter.Export(descriptor, TMetaFileContent{Owner().Replication.MetaFile, metaContent}, homeDir,
                  meta.ClientDiffParams);
  // Returning true makes Execute queue and send once more in the same cycle.
  Counts.ExportMade = descriptor.ExportID;
  return true;
}

int TClientReplication::ReceiveResponses(const THomeDirConfig& homeDir, bool& correctionNeeded) {
  // Without a site the step logs that and fetches nothing; responses already
  // in the inbox are processed all the same.
  ReceiveResponseSet(*this, homeDir, Transfer);
  int processed = ProcessResponses(homeDir, correctionNeeded);
  // Counts.Processed adds up every pass of the loop in RunOrdinary.
  Counts.Processed += processed;
  return processed;
}

int TClientReplication::ProcessResponses(const THomeDirConfig& homeDir, bool& correctionNeeded) {
  return TResponseHandling(*this, homeDir, correctionNeeded).Run();
}

void TClientReplication::QueuePendingExports(const THomeDirConfig& homeDir) {
  Log(TLoggingLevel::INFO, &homeDir, "Queueing the pending exports");
  TExportFileList pending;
  DM.ListExports(Session(), homeDir.EmitentID, homeDir.FilialID, TExportStatus::PENDING, pending);
  for (TExportFile& descriptor : pending) {
    Log(TLoggingLevel::DEBUG, &homeDir, "Queueing export " + descriptor.ExportID);
    try {
      // The meta file moves before the data file, and an outbox file of the same name is not
      // overwritten. On failure this export is marked FAILED and the rest wait, while the exports
      // queued before stay OUTBOX.
      for (const std::string& name : {descriptor.MetaFileName(), descriptor.DataFileName()})
        MoveFileNoReplace(JoinPath(homeDir.PendingFolder(), name),
                          JoinPath(homeDir.OutboxFolder(), name));
    } catch (...) {
      InTransaction(
          [&] { DM.SetExportStatus(Session(), descriptor.ExportID, TExportStatus::FAILED); });
      throw;
    }
    Log(TLoggingLevel::DEBUG, &homeDir, "Export " + descriptor.ExportID + " is in the outbox");
    // The status changes only after both files are in the outbox.
    InTransaction(
        [&] { DM.SetExportStatus(Session(), descriptor.ExportID, TExportStatus::OUTBOX); });
  }
  Log(TLoggingLevel::INFO, &homeDir, std::to_string(pending.Count()) + " export(s) queued");
}

void TClientReplication::PrepareRequestSet(const THomeDirConfig& homeDir,
                                           const TExportFile& descriptor) {
  std::string outbox = homeDir.OutboxFolder();
  TRequest request;
  request.SetExport(descriptor);
  request.SaveToFile(JoinPath(outbox, descriptor.RequestFileName()));
  // Incremental and full requests carry no meta copy; the other types get the configured meta
  // file.
  if (descriptor.Type != TExportType::FULL && descriptor.Type != TExportType::INCREMENTAL)
    CopyFile(Owner().Replication.MetaFile, JoinPath(outbox, descriptor.MetaFileName()));
  TPrivateKey key(Provider);
  key.LoadFromText(Owner().Replication.UsableExchangeKey());
  TCryptoBatchSigner signer(Provider, key);
  // The signature file is written last, over the request and meta files written just above.
  for (const std::string& name : RequestSetSignedNames(descriptor, request.RequestType))
    signer.AddFile(JoinPath(outbox, name));
  signer.WriteSignatureFile(JoinPath(outbox, descriptor.SignatureFileName()));
}

int TClientReplication::SendOutbox(const THomeDirConfig& homeDir) {
  TExportFileList outbox;
  DM.ListExports(Session(), homeDir.EmitentID, homeDir.FilialID, TExportStatus::OUTBOX, outbox);
  // Each OUTBOX export gets a fresh request set on every call, even one formed in an earlier
  // cycle.
  for (TExportFile& descriptor : outbox) PrepareRequestSet(homeDir, descriptor);
  int sent = Quillomar::SendOutbox(*this, DM, homeDir, Transfer);
  Log(TLoggingLevel::INFO, &homeDir, std::to_string(sent) + " export(s) sent");
  Counts.Sent += sent;
  return sent;
}

}  // namespace Quillomar
