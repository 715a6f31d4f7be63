/*
 * Runs the server's exchange cycle. For each home directory that has a client key, inbox passes
 * repeat until one answers nothing, then pending responses are signed and moved to the outbox, and
 * the exchange folders are tidied. Each pass keeps only the newest unrecorded request, finishes
 * requests the registry already holds, checks the export chain and the order of request types, and
 * answers with an import plus a reply, a full export, or a failure response. Received sets are
 * checked in a private copy and only that copy is used; replies are saved pending and published
 * later with the server's exchange key.
 */
#include "exchange/server_replication.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "archive/time_bias.h"
#include "crypto/signers.h"
#include "db/sql/session.h"
#include "exchange/messages/local_meta.h"
#include "exchange/messages/signed_set.h"
#include "exchange/messages/verified_meta.h"
#include "exchange/messages/version_check.h"
#include "exchange/received_set.h"
#include "jobs/exporter.h"
#include "jobs/importer.h"
#include "persist/enum_names.h"
#include "platform/directory_list.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

// Example: emitent 7 and filial 1 give "7/1".
std::string SiteText(uint32_t emitentID, uint32_t filialID) {
  return std::to_string(emitentID) + "/" + std::to_string(filialID);
}

// Returns false when the suffix is longer than the text, so substr is never given an out-of-range
// start.
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// After the last received export has one of these types, only a correction merge may follow.
bool IsComparisonAnswer(TExportType type) {
  return type == TExportType::CORRECTION_COMPARE || type == TExportType::CORRECTION_COMPARE_AUTO;
}

// The export types of a client whose import the server answers with a reply export.
bool IsImportedRequest(TRequestType type) {
  return type == TRequestType::REPLICATION || type == TRequestType::CORRECTION_MERGE;
}

// The bare names of a request's set in the order they are moved.
std::vector<std::string> RequestSetNames(const TExportFile& data) {
  // Unlike SetFileNames, there is no response file here, so moving or deleting a request set
  // leaves any response of that name alone.
  return {data.MetaFileName(), data.DataFileName(), data.RequestFileName(),
          data.SignatureFileName()};
}

// A request as found in the inbox, with its file's creation time.
struct TFoundRequest {
  std::unique_ptr<TRequest> Request;
  // Nanoseconds from CreationTimeNs; Run keeps the request with the largest value.
  int64_t Created = 0;
};

}  // namespace

// One pass over one home directory's inbox.
class TServerReplication::TPass {
 public:
  // clientKey_ is bound to the server's provider here and loaded from the home directory's
  // certificate only when Run starts.
  TPass(TServerReplication& server, const THomeDirConfig& homeDir)
      : server_(server), homeDir_(homeDir), clientKey_(server.Provider) {}

  // Returns how many requests were answered, at most one; Execute repeats passes until this is
  // zero.
  int Run();

 private:
  // Fills found with this site's requests that are unrecorded or must be answered again;
  // unreadable, misnamed or foreign requests are moved away instead.
  void Collect(std::vector<TFoundRequest>& found);
  // Moves every exchange file sharing the stem of fileName to the error folder, for requests whose
  // own data cannot be used to name their files.
  void SetAside(const std::string& fileName);
  // Finishes a request the registry already holds: one whose import a stop
  // cut short is imported again, one imported without its reply gets it, and
  // the others are moved to the processed folder as answered.
  bool FinishRecorded(const TRequest& request, const TExportFile& recorded);
  // Dispatches by request type after checking the chain and the order against the last export
  // received; returns 1 when answered and 0 when the request waits or is refused.
  int Answer(const TRequest& request, const TExportFile& lastReceived);
  // Answers a correction comparison: prepares the correction, then sends the server's full data.
  int AnswerComparison(const TRequest& request);
  // Answers a replication or correction merge by importing the client's data and building the
  // reply; a comparison merge is checked but not imported.
  int AnswerImport(const TRequest& request, const TExportFile& lastReceived);
  // Answers a plain comparison with a full export chained after the last export sent to the
  // client.
  int AnswerReport(const TRequest& request);
  // The server's full data of the request's period as the answer, saved
  // pending, and the request recorded as received.
  void AnswerWithFullExport(const TRequest& request, TReceivedSet& received, TMetaConfig& meta,
                            TResponseType responseType, TExportType exportType,
                            const std::string& prevExportID);
  // The request's set checked in a private copy, or its files moved to the
  // error folder and the check's failure passed on.
  std::unique_ptr<TReceivedSet> Receive(const TRequest& request);
  // The meta configuration the server loads for a received set: the local
  // one the table names for the set's meta hash, else the received one.
  TMetaConfig& ResolveMeta(const TRequest& request, TReceivedSet& received, TMetaConfig& local);
  // Imports the checked copy through a home directory whose inbox is the private folder.
  void Import(const TRequest& request, TReceivedSet& received, const TMetaConfig& meta,
              const TExportParams& params);
  void WriteFailure(const TRequest& request, TResponseCode code, const std::string& message);
  // True when the request's signature file is in the inbox; otherwise logs that the request waits.
  bool SignatureArrived(const TRequest& request) const;
  // Searches the pending and outbox folders for a response to the export.
  bool HasResponseFor(const std::string& exportID) const;
  // MoveSet and DeleteSet act on the four files of a request set; absent files are skipped.
  void MoveSet(const TExportFile& data, const std::string& to);
  void DeleteSet(const TExportFile& data, const std::string& folder);
  void Log(TLoggingLevel level, const std::string& text) { server_.Log(level, &homeDir_, text); }

  TServerReplication& server_;
  // Held by reference, so the pass must not outlive the configuration it serves.
  const THomeDirConfig& homeDir_;
  TPublicKey clientKey_;
};

int TServerReplication::TPass::Run() {
  Log(TLoggingLevel::INFO, "Looking for requests in \"" + homeDir_.InboxFolder() + "\"");
  // The client key must be loaded before Collect, because FinishRecorded can check a set's
  // signatures.
  clientKey_.LoadFromText(homeDir_.ExchangeCertificate);

  std::vector<TFoundRequest> found;
  Collect(found);
  // Picks the request with the latest creation time; because the comparison is strict, the first
  // one listed wins a tie.
  TRequest* newest = nullptr;
  int64_t newestTime = 0;
  for (TFoundRequest& entry : found)
    if (newest == nullptr || entry.Created > newestTime) {
      newest = entry.Request.get();
      newestTime = entry.Created;
    }
  // Only the newest request is answered; older unrecorded ones are deleted from the inbox, not
  // moved to another folder.
  for (TFoundRequest& entry : found)
    if (entry.Request.get() != newest) {
      Log(TLoggingLevel::DEBUG, "Request " + entry.Request->RequestData.ExportID +
                                    " is superseded by a newer one; its files are deleted");
      DeleteSet(entry.Request->RequestData, homeDir_.InboxFolder());
    }
  int answered = 0;
  if (newest != nullptr) {
    TExportFile lastReceived;
    // This throw is outside the try below, so it ends the whole cycle rather than producing a
    // failure response.
    if (server_.DM.FindLastReceivedExport(server_.Session(), homeDir_.EmitentID, homeDir_.FilialID,
                                          lastReceived) &&
        lastReceived.ExportID.empty())
      throw EReplicationError("The last export received from client " +
                              SiteText(homeDir_.EmitentID, homeDir_.FilialID) + " has no identity");
    // Any failure while answering becomes a FAILED response in the outbox and a log entry; the
    // pass still returns normally, with answered left at 0.
    try {
      answered = Answer(*newest, lastReceived);
    } catch (const std::exception& error) {
      WriteFailure(*newest, TResponseCode::FAILED, error.what());
      Log(TLoggingLevel::CRITICAL,
          "Request " + newest->RequestData.ExportID + " failed: " + DescribeFailure(error));
    }
  }
  Log(TLoggingLevel::INFO, std::to_string(answered) + " request(s) answered");
  return answered;
}

void TServerReplication::TPass::Collect(std::vector<TFoundRequest>& found) {
  std::vector<TDirectoryEntry> entries;
  ListDirectory(homeDir_.InboxFolder(), entries);
  for (const TDirectoryEntry& entry : entries) {
    // Skips folders, hidden names and anything not ending in the request suffix; the set's other
    // files are reached through their request.
    if (entry.IsDirectory || entry.Name.front() == '.' || !EndsWith(entry.Name, kRequestFileSuffix))
      continue;
    std::string path = JoinPath(homeDir_.InboxFolder(), entry.Name);
    auto request = std::make_unique<TRequest>();
    try {
      request->LoadFromFile(path);
      // Every name the pass forms comes from the request's own data, so a
      // request stored under another name would leave its file behind.
      if (request->RequestData.RequestFileName() != entry.Name)
        throw EReplicationError("The request file \"" + entry.Name + "\" describes export " +
                                request->RequestData.ExportID + ", whose request file is \"" +
                                request->RequestData.RequestFileName() + "\"");
    } catch (const std::exception& error) {
      // A request that cannot be loaded or is misnamed is logged and its stem's files set aside;
      // the rest of the inbox is still collected.
      Log(TLoggingLevel::CRITICAL, error.what());
      SetAside(entry.Name);
      continue;
    }
    const TRequestData& data = request->RequestData;
    // The site is checked on the loaded data, and a mismatched set is moved by the names that data
    // gives.
    if (data.EmitentID != homeDir_.EmitentID || data.FilialID != homeDir_.FilialID) {
      Log(TLoggingLevel::CRITICAL,
          "Request " + data.ExportID + " of site " + SiteText(data.EmitentID, data.FilialID) +
              " arrived in the home directory of site " +
              SiteText(homeDir_.EmitentID, homeDir_.FilialID) + "; moved to the error folder");
      MoveSet(data, homeDir_.ErrorFolder());
      continue;
    }
    TExportFile recorded;
    // A request already in the registry is finished here unless its import was cut short, in which
    // case it joins found and is answered again.
    if (server_.DM.FindReceivedExport(server_.Session(), data.ExportID, recorded)) {
      if (FinishRecorded(*request, recorded)) continue;
    }
    // Requests that FinishRecorded handled never reach this line, so they never compete to be the
    // newest.
    found.push_back({std::move(request), CreationTimeNs(path)});
  }
}

void TServerReplication::TPass::SetAside(const std::string& fileName) {
  // For a stem S, every extension in kExchangeFileExtensions is tried, so all of S's files that
  // exist leave the inbox.
  std::string stem = ExchangeFileStem(fileName);
  std::vector<std::string> names;
  for (std::string_view suffix : kExchangeFileExtensions)
    names.push_back(stem + std::string(suffix));
  MoveFiles(names, homeDir_.InboxFolder(), homeDir_.ErrorFolder());
}

bool TServerReplication::TPass::FinishRecorded(const TRequest& request,
                                               const TExportFile& recorded) {
  // A PROCESSING record is treated as an import that a stop interrupted.
  bool cutShort = recorded.Status == TExportStatus::PROCESSING;
  // A reply counts as missing only for types the server imports, when the record is SUCCESS and no
  // response for the export is pending or in the outbox.
  bool replyMissing = recorded.Status == TExportStatus::SUCCESS &&
                      IsImportedRequest(request.RequestType) &&
                      !HasResponseFor(request.RequestData.ExportID);
  if (cutShort) {
    Log(TLoggingLevel::INFO, "The import of request " + request.RequestData.ExportID +
                                 " was cut short; it is answered again");
    // Returning false keeps the request in found, so Run may answer it again like a new one.
    return false;
  }
  if (replyMissing) {
    Log(TLoggingLevel::INFO, "Request " + request.RequestData.ExportID +
                                 " was imported without its reply; the reply is made now");
    // The set is checked again in a private copy; a failed check moves it to the error folder and,
    // because Collect runs outside Run's try, ends the cycle.
    std::unique_ptr<TReceivedSet> received = Receive(request);
    TMetaConfig local;
    TMetaConfig& meta = ResolveMeta(request, *received, local);
    server_.BuildReply(homeDir_, request, received->MetaContent(), meta, request.RequestType);
    // The set is deleted only after BuildReply has saved the reply, in the same order as
    // AnswerImport.
    DeleteSet(request.RequestData, homeDir_.InboxFolder());
    return true;
  }
  Log(TLoggingLevel::DEBUG, "Request " + request.RequestData.ExportID +
                                " was answered before; moved to the processed folder");
  // Any other recorded status is taken as already answered.
  MoveSet(request.RequestData, homeDir_.ProcessedFolder());
  return true;
}

int TServerReplication::TPass::Answer(const TRequest& request, const TExportFile& lastReceived) {
  // Correction comparisons skip the chain and order checks below; the listed types fall through to
  // them, and any other type is refused.
  switch (request.RequestType) {
    case TRequestType::CORRECTION_COMPARE:
    case TRequestType::CORRECTION_COMPARE_AUTO:
      return AnswerComparison(request);
    case TRequestType::CORRECTION_MERGE:
    case TRequestType::COMPARISON:
    case TRequestType::COMPARISON_MERGE:
    case TRequestType::REPLICATION:
      break;
    default:
      throw EReplicationError("Request " + request.RequestData.ExportID + " has the type " +
                              std::string(EnumName(request.RequestType)) +
                              ", which the server does not answer");
  }
  const TRequestData& data = request.RequestData;
  // The request must follow exactly the last export received. Example: a request whose
  // PrevExportID is A, when the registry's last export is B, goes to the error folder with a
  // FAILED_NEED_CORR response and counts 0.
  if (data.PrevExportID != lastReceived.ExportID) {
    MoveSet(data, homeDir_.ErrorFolder());
    WriteFailure(request, TResponseCode::FAILED_NEED_CORR, {});
    Log(TLoggingLevel::CRITICAL,
        "The chain is broken: request " + data.ExportID + " follows export \"" + data.PrevExportID +
            "\", but the last export received is \"" + lastReceived.ExportID + "\"");
    return 0;
  }
  // After a correction comparison only a correction merge is accepted, and a correction merge is
  // accepted only after one.
  bool afterComparison = IsComparisonAnswer(lastReceived.Type);
  if (request.RequestType == TRequestType::CORRECTION_MERGE && !afterComparison)
    throw EReplicationOrderError("Request " + data.ExportID +
                                 " is a correction merge, but the last export received from "
                                 "the client is no correction comparison");
  if (request.RequestType != TRequestType::CORRECTION_MERGE && afterComparison)
    throw EReplicationOrderError("Request " + data.ExportID +
                                 " cannot be answered: the merge of the correction comparison " +
                                 lastReceived.ExportID + " is awaited");
  // COMPARISON is answered with a report; REPLICATION, CORRECTION_MERGE and COMPARISON_MERGE go to
  // AnswerImport.
  if (request.RequestType == TRequestType::COMPARISON) return AnswerReport(request);
  return AnswerImport(request, lastReceived);
}

int TServerReplication::TPass::AnswerComparison(const TRequest& request) {
  // Without its signature file the request waits for a later pass, counts 0 and keeps its files in
  // the inbox.
  if (!SignatureArrived(request)) return 0;
  std::unique_ptr<TReceivedSet> received = Receive(request);
  TMetaConfig local;
  TMetaConfig& meta = ResolveMeta(request, *received, local);
  // The correction is prepared in its own committed transaction before the export reads the data.
  server_.InTransaction([&] {
    server_.DM.PrepareCorrection(server_.Session(), homeDir_.EmitentID, true, homeDir_.FilialID);
  });
  // The answer's PrevExportID is kServerComparisonMarker, and its response and export types are
  // those of the request.
  AnswerWithFullExport(request, *received, meta, request.RequestType, request.RequestData.Type,
                       kServerComparisonMarker);
  return 1;
}

int TServerReplication::TPass::AnswerImport(const TRequest& request,
                                            const TExportFile& /*lastReceived*/) {
  // Receive also runs for comparison merges, so their signatures are checked and a failure moves
  // the set to the error folder.
  if (!SignatureArrived(request)) return 0;
  std::unique_ptr<TReceivedSet> received = Receive(request);
  if (request.RequestType == TRequestType::COMPARISON_MERGE) {
    Log(TLoggingLevel::DEBUG,
        "Request " + request.RequestData.ExportID + " is a comparison merge; nothing is done");
    // A comparison merge counts 0, and its set is left in the inbox.
    return 0;
  }
  TMetaConfig local;
  TMetaConfig& meta = ResolveMeta(request, *received, local);
  // A correction merge imports with the client's full parameters; a replication imports with its
  // difference parameters.
  Import(request, *received, meta,
         request.RequestType == TRequestType::CORRECTION_MERGE
             ? static_cast<const TExportParams&>(meta.ClientFullParams)
             : static_cast<const TExportParams&>(meta.ClientDiffParams));
  // The set stays in the inbox until its reply is saved, so that a stop in
  // between finds it there and makes the reply then.
  server_.BuildReply(homeDir_, request, received->MetaContent(), meta, request.RequestType);
  DeleteSet(request.RequestData, homeDir_.InboxFolder());
  return 1;
}

int TServerReplication::TPass::AnswerReport(const TRequest& request) {
  if (!SignatureArrived(request)) return 0;
  std::unique_ptr<TReceivedSet> received = Receive(request);
  TMetaConfig local;
  TMetaConfig& meta = ResolveMeta(request, *received, local);
  TExportFile lastSent;
  // lastSent.ExportID becomes the answer's PrevExportID, chaining the report after the last export
  // sent to this client.
  server_.DM.FindLastExport(server_.Session(), homeDir_.EmitentID, homeDir_.FilialID, lastSent);
  AnswerWithFullExport(request, *received, meta, TResponseType::COMPARISON, TExportType::COMPARISON,
                       lastSent.ExportID);
  return 1;
}

void TServerReplication::TPass::AnswerWithFullExport(const TRequest& request,
                                                     TReceivedSet& received, TMetaConfig& meta,
                                                     TResponseType responseType,
                                                     TExportType exportType,
                                                     const std::string& prevExportID) {
  const TRequestData& data = request.RequestData;
  TResponse response;
  response.ResponseType = responseType;
  response.RequestData.Assign(data);
  TResponseData& answer = response.ResponseData;
  // The new identity is drawn in its own committed transaction, so it stays taken even if the
  // export below fails.
  answer.ExportID = server_.NewExportID();
  answer.PrevExportID = prevExportID;
  // Unlike BuildReply, no current change bound is taken for this answer.
  answer.ChangeID = 0;
  answer.EmitentID = homeDir_.EmitentID;
  answer.FilialID = homeDir_.FilialID;
  answer.ExportDate = CurrentExportDate();
  answer.Type = exportType;
  answer.Status = TExportStatus::SUCCESS;
  // The period and the time bias are copied from the request.
  answer.FilterDateFrom = data.FilterDateFrom;
  answer.FilterDateTo = data.FilterDateTo;
  answer.GMTBias = data.GMTBias;
  TExporter exporter(server_.Owner(), TExportSide::SERVER);
  exporter.Events = server_.Events;
  // The checked bytes of the meta file are passed together with its inbox path.
  exporter.Export(answer,
                  TMetaFileContent{JoinPath(homeDir_.InboxFolder(), data.MetaFileName()),
                                   received.MetaContent()},
                  homeDir_, meta.ServerFullParams);
  // The response goes to the pending folder, where PublishResponses takes it up; the request is
  // recorded as received only after the response is saved, so an earlier failure leaves it
  // unrecorded.
  response.SaveToFile(JoinPath(homeDir_.PendingFolder(), answer.ResponseFileName()));
  server_.InTransaction([&] { server_.DM.RegisterReceivedExport(server_.Session(), data); });
}

std::unique_ptr<TReceivedSet> TServerReplication::TPass::Receive(const TRequest& request) {
  const TRequestData& data = request.RequestData;
  Log(TLoggingLevel::DEBUG, "Checking the signatures of request " + data.ExportID);
  try {
    // The signed names depend on the request type, and the private copy is made beneath the work
    // folder.
    return std::make_unique<TReceivedSet>(homeDir_.InboxFolder(), data.SignatureFileName(),
                                          RequestSetSignedNames(data, request.RequestType),
                                          data.MetaFileName(), homeDir_.WorkFolder(),
                                          server_.Provider, clientKey_, server_.AuthorityKey);
  } catch (const std::exception& error) {
    Log(TLoggingLevel::CRITICAL, "The signatures of request " + data.ExportID +
                                     " do not hold; its files are moved to the error folder");
    // Any failure, whether of the copy or of either signature, moves the set to the error folder
    // before the error passes on.
    MoveSet(data, homeDir_.ErrorFolder());
    throw;
  }
}

TMetaConfig& TServerReplication::TPass::ResolveMeta(const TRequest& request, TReceivedSet& received,
                                                    TMetaConfig& local) {
  std::string receivedPath = JoinPath(received.Folder(), request.RequestData.MetaFileName());
  // ChooseServerMetaFile returns a path; if it returns receivedPath, the checked copy, the
  // received configuration is used as loaded.
  std::string chosen = ChooseServerMetaFile(server_, &homeDir_, received.MetaHash(), receivedPath);
  TMetaConfig* meta = &received.Meta();
  // Any other path is a local file, loaded into the caller's local and checked against the
  // authority key in the same way as a received one.
  if (chosen != receivedPath) {
    LoadVerifiedMetaConfigFile(local, chosen, server_.Provider, server_.AuthorityKey);
    meta = &local;
  }
  // A version mismatch is only logged; the pass goes on with the chosen configuration.
  TVersionLabelCheck check =
      CheckVersionLabel(*meta, TReplicationRole::SERVER, server_.DM, server_.Session());
  if (!check.Matches)
    Log(TLoggingLevel::WARNING, "The meta configuration is labelled for version \"" + check.Label +
                                    "\"; the database has version \"" + check.DatabaseVersion +
                                    "\"");
  // The result refers to either received or local, so both must outlive its use.
  return *meta;
}

void TServerReplication::TPass::Import(const TRequest& request, TReceivedSet& received,
                                       const TMetaConfig& meta, const TExportParams& params) {
  TExportFile descriptor;
  // The descriptor carries the request's data, and the importer reads from the home directory copy
  // whose root is the private folder.
  descriptor.Assign(request.RequestData);
  THomeDirConfig privateHomeDir;
  received.PointInboxHere(homeDir_, privateHomeDir);
  TImporter importer(server_.Owner());
  importer.Events = server_.Events;
  importer.CodePage = meta.EffectiveCodePage();
  // The server applies no report tables: its version text is empty.
  importer.Import(descriptor, privateHomeDir, std::string(), params);
}

void TServerReplication::TPass::WriteFailure(const TRequest& request, TResponseCode code,
                                             const std::string& message) {
  TResponse response;
  // A broken chain or a comparison merge gets response type UNKNOWN; any other failure response
  // takes the request's type.
  if (code == TResponseCode::FAILED_NEED_CORR ||
      request.RequestType == TRequestType::COMPARISON_MERGE)
    response.ResponseType = TResponseType::UNKNOWN;
  else
    response.ResponseType = request.RequestType;
  response.ResponseCode = code;
  // A broken chain always carries kChainBrokenMessage, whatever message was passed.
  response.ResponseMessage =
      code == TResponseCode::FAILED_NEED_CORR ? std::string(kChainBrokenMessage) : message;
  response.RequestData.Assign(request.RequestData);
  // Saved straight to the outbox under the request's response file name, not through the pending
  // folder.
  response.SaveToFile(JoinPath(homeDir_.OutboxFolder(), request.RequestData.ResponseFileName()));
}

bool TServerReplication::TPass::SignatureArrived(const TRequest& request) const {
  bool arrived =
      FileExists(JoinPath(homeDir_.InboxFolder(), request.RequestData.SignatureFileName()));
  // Logged at debug level only, because a missing signature is not a failure.
  if (!arrived)
    server_.Log(TLoggingLevel::DEBUG, &homeDir_,
                "Request " + request.RequestData.ExportID + " waits for its signature file");
  return arrived;
}

bool TServerReplication::TPass::HasResponseFor(const std::string& exportID) const {
  // Responses sit in the pending folder until published, then in the outbox, so both folders are
  // searched.
  for (const std::string& folder : {homeDir_.PendingFolder(), homeDir_.OutboxFolder()}) {
    std::vector<TDirectoryEntry> entries;
    ListDirectory(folder, entries);
    for (const TDirectoryEntry& entry : entries) {
      if (entry.IsDirectory || !EndsWith(entry.Name, kResponseFileSuffix)) continue;
      TResponse response;
      try {
        response.LoadFromFile(JoinPath(folder, entry.Name));
      } catch (const std::exception&) {
        continue;  // the server's own folders; an unreadable file answers nothing
      }
      // Matched by the request ExportID that the response carries, not by file name.
      if (response.RequestData.ExportID == exportID) return true;
    }
  }
  return false;
}

void TServerReplication::TPass::MoveSet(const TExportFile& data, const std::string& to) {
  MoveFiles(RequestSetNames(data), homeDir_.InboxFolder(), to);
}

void TServerReplication::TPass::DeleteSet(const TExportFile& data, const std::string& folder) {
  for (const std::string& name : RequestSetNames(data)) {
    std::string path = JoinPath(folder, name);
    // Only existing files are deleted, so a partial set is removed without error.
    if (FileExists(path)) DeleteFile(path);
  }
}

void TServerReplication::Execute() {
  // serving names the client in the failure log; it is null before the loop and after it.
  const THomeDirConfig* serving = nullptr;
  try {
    Log(TLoggingLevel::INFO, nullptr, "The server's exchange cycle starts");
    TReplicationConfig& replication = Owner().Replication;
    // Both configuration checks come before ConnectSession, so a bad configuration ends the cycle
    // without touching the database.
    if (replication.ExchangeKey.empty())
      throw EReplicationConfigError("The server has no exchange key (ExchangeKey) to sign with");
    if (Owner().Database.SID.empty())
      throw EReplicationConfigError("The database settings name no database (SID)");
    ConnectSession();
    for (const THomeDirConfig& homeDir : replication.HomeDirs) {
      serving = &homeDir;
      Log(TLoggingLevel::INFO, &homeDir,
          "Serving client " + SiteText(homeDir.EmitentID, homeDir.FilialID));
      // Every received set is checked with the client's key, so a home directory without one is
      // skipped.
      if (homeDir.ExchangeCertificate.empty()) {
        Log(TLoggingLevel::CRITICAL, &homeDir,
            "The home directory of client " + SiteText(homeDir.EmitentID, homeDir.FilialID) +
                " has no public key of the client (ExchangeCertificate); it is skipped");
        continue;
      }
      PrepareHomeFolders(homeDir);
      // Passes repeat while one answers something; each pass answers at most one request, so a
      // backlog takes several passes.
      while (ProcessRequests(homeDir) > 0) {
      }
      PublishResponses(homeDir);
      TidyExchangeFolders(homeDir);
    }
    serving = nullptr;
    Log(TLoggingLevel::INFO, nullptr, "The server's exchange cycle ends");
  } catch (const std::exception& error) {
    std::string where =
        serving ? " (client " + SiteText(serving->EmitentID, serving->FilialID) + ")" : "";
    Log(TLoggingLevel::CRITICAL, serving, DescribeFailure(error) + where);
    throw;
  }
}

int TServerReplication::ProcessRequests(const THomeDirConfig& homeDir) {
  // A fresh TPass for each call, so the client key is reloaded on every pass.
  int answered = TPass(*this, homeDir).Run();
  Counts.Processed += answered;
  return answered;
}

void TServerReplication::BuildReply(const THomeDirConfig& homeDir, const TRequest& request,
                                    const std::string& metaContent, TMetaConfig& meta,
                                    TResponseType responseType) {
  TExportFile lastSent;
  // The reply chains after the last export sent to the client; if there is none, no reply is made
  // and the error passes on.
  if (!DM.FindLastExport(Session(), homeDir.EmitentID, homeDir.FilialID, lastSent))
    throw EReplicationOrderError("There is no earlier export for client " +
                                 SiteText(homeDir.EmitentID, homeDir.FilialID) +
                                 " to continue the reply chain from");
  TResponse response;
  response.ResponseType = responseType;
  response.RequestData.Assign(request.RequestData);
  response.ResponseCode = TResponseCode::SUCCESS;
  TResponseData& answer = response.ResponseData;
  answer.ExportID = NewExportID();
  // The reply carries the current change bound, whereas the full answers use ChangeID 0.
  answer.ChangeID = CurrentChangeID();
  answer.PrevExportID = lastSent.ExportID;
  answer.EmitentID = homeDir.EmitentID;
  answer.FilialID = homeDir.FilialID;
  answer.ExportDate = CurrentExportDate();
  // The type is FULL, while the data follows meta.ServerDiffParams.
  answer.Type = TExportType::FULL;
  TExporter exporter(Owner(), TExportSide::SERVER);
  exporter.Events = Events;
  // The meta path given lies in the processed folder under the request's meta file name, and the
  // content is the checked bytes.
  exporter.Export(
      answer,
      TMetaFileContent{JoinPath(homeDir.ProcessedFolder(), request.RequestData.MetaFileName()),
                       metaContent},
      homeDir, meta.ServerDiffParams);
  response.SaveToFile(JoinPath(homeDir.PendingFolder(), answer.ResponseFileName()));
}

void TServerReplication::PublishResponses(const THomeDirConfig& homeDir) {
  Log(TLoggingLevel::INFO, &homeDir, "Publishing the pending responses");
  TExportFileList pending;
  // Works from the registry's PENDING exports for this client, not from a listing of the pending
  // folder.
  DM.ListExports(Session(), homeDir.EmitentID, homeDir.FilialID, TExportStatus::PENDING, pending);
  TPrivateKey key(Provider);
  // The exchange key is loaded once and used for every export in this call.
  key.LoadFromText(Owner().Replication.UsableExchangeKey());
  std::string from = homeDir.PendingFolder();
  std::string to = homeDir.OutboxFolder();
  for (TExportFile& export_ : pending) {
    try {
      // A stop between the moves and the status leaves files already in the
      // outbox; those are not signed or moved again.
      auto moved = [&](const std::string& name) {
        return !FileExists(JoinPath(from, name)) && FileExists(JoinPath(to, name));
      };
      const std::string names[] = {export_.SignatureFileName(), export_.MetaFileName(),
                                   export_.DataFileName(), export_.ResponseFileName()};
      // The response moves last: with nothing of the set left pending, every
      // move was made before a stop, and the client may have fetched the set
      // from the outbox since.
      bool published =
          std::none_of(std::begin(names), std::end(names),
                       [&](const std::string& name) { return FileExists(JoinPath(from, name)); });
      // The signature covers the meta, data and response files, not itself. Example: after a stop
      // that moved all four files but did not set the status, signing and moving are skipped and
      // only the status is set. After a stop that moved only the signature, signing is skipped and
      // the other three files are moved.
      if (!published && !moved(export_.SignatureFileName())) {
        TCryptoBatchSigner signer(Provider, key);
        for (const std::string& name :
             {export_.MetaFileName(), export_.DataFileName(), export_.ResponseFileName()})
          signer.AddFile(JoinPath(from, name));
        signer.WriteSignatureFile(JoinPath(from, export_.SignatureFileName()));
        Log(TLoggingLevel::DEBUG, &homeDir, "Export " + export_.ExportID + " signed");
      }
      // The response last, so the client never fetches it before its companions.
      for (const std::string& name : names) {
        // A file already moved is skipped, so a restart resumes with the first file still pending.
        if (published || moved(name)) continue;
        MoveFileNoReplace(JoinPath(from, name), JoinPath(to, name));
        Log(TLoggingLevel::DEBUG, &homeDir, "\"" + name + "\" moved to the outbox");
      }
      // The status becomes OUTBOX only after all the moves, so a stop before this leaves the
      // export PENDING for the next call to resume.
      InTransaction(
          [&] { DM.SetExportStatus(Session(), export_.ExportID, TExportStatus::OUTBOX); });
      ++Counts.Sent;
    } catch (const std::exception& error) {
      // On failure the export is marked FAILED, and the error, naming the export, stops the
      // publishing of the exports that remain.
      InTransaction(
          [&] { DM.SetExportStatus(Session(), export_.ExportID, TExportStatus::FAILED); });
      throw EReplicationError("Export " + export_.ExportID +
                              " cannot be published: " + error.what());
    }
  }
  // The count is of the pending exports listed, because any failure throws before this line.
  Log(TLoggingLevel::INFO, &homeDir, std::to_string(pending.Count()) + " response(s) published");
}

}  // namespace Quillomar
