/*
 * Implements the receive step over one connection to the response folder. It picks the newest safe
 * response by listed modification time, downloads that response's companions and then the
 * response, and deletes every file the listing showed. Each file passes through the WorkFolder and
 * reaches the InboxFolder by a rename. Any std::exception in the connected part is rethrown as
 * EReplicationCommError naming the site.
 */
#include <cerrno>
#include <cstdio>

#include "app/core/worker.h"
#include "archive/export_file.h"
#include "exchange/ftp/ftp_listing.h"
#include "exchange/messages/exchange_errors.h"
#include "exchange/transport/ftp_step.h"
#include "exchange/transport/transfer_steps.h"
#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

// Compared ignoring case, so a response listed with an upper-case suffix such as ".RSP" is still
// taken, as the receive test shows.
bool HasSuffixIgnoringCase(const std::string& name, std::string_view suffix) {
  return name.size() >= suffix.size() &&
         EqualsIgnoringCase(name.substr(name.size() - suffix.size()), std::string(suffix));
}

// Bytes below 0x20 and DEL (0x7F) count; the deletion loop leaves such a file on the server.
bool HasControlCharacter(const std::string& name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// The newest response among the listed files; among equal times the last listed.
const TRemoteEntry* NewestResponse(TFtpStep& step) {
  const TRemoteEntry* newest = nullptr;
  for (const TRemoteEntry& entry : step.Listing()) {
    if (entry.IsDirectory || !HasSuffixIgnoringCase(entry.Name, kResponseFileSuffix)) continue;
    if (!IsSafeRemoteName(entry.Name)) continue;
    if (!newest || entry.ModifiedMs >= newest->ModifiedMs) newest = &entry;
  }
  return newest;
}

// Fetches one file into the WorkFolder and moves it into the InboxFolder.
std::string Fetch(TFtpStep& step, const THomeDirConfig& homeDir, const std::string& name) {
  const std::string work = JoinPath(homeDir.WorkFolder(), name);
  const std::string inbox = JoinPath(homeDir.InboxFolder(), name);
  // Until the rename, a partial download exists only in the WorkFolder, never in the InboxFolder.
  step.Client().Download(name, work);
  step.Log(TLoggingLevel::DEBUG, "Downloaded " + name);
  if (std::rename(work.c_str(), inbox.c_str()) != 0)
    throw EOSError(errno, "Cannot move the downloaded file into", inbox);
  return inbox;
}

}  // namespace

std::vector<std::string> ReceiveResponseSet(TWorker& worker, const THomeDirConfig& homeDir,
                                            const TTransferOptions& options) {
  TFTPSiteConfig* site = worker.Owner().CurrentFTPSite();
  if (!site) {
    worker.LogMessage(TLoggingLevel::CRITICAL, &homeDir, kTransportLogSource,
                      "No FTP site is configured; nothing is received");
    return {};
  }
  std::vector<std::string> files;
  try {
    TFtpStep step(worker, homeDir, *site, options, kResponseFolderName);
    for (const TRemoteEntry& entry : step.Listing())
      if (!entry.IsDirectory && !IsSafeRemoteName(entry.Name))
        step.Log(TLoggingLevel::WARNING, "The remote file name \"" + PrintableName(entry.Name) +
                                             "\" is not safe; it is not downloaded");
    if (const TRemoteEntry* response = NewestResponse(step)) {
      // Drops the response's four-character suffix, e.g. "12_3_<id>.RSP" gives the stem
      // "12_3_<id>" used to find the companions.
      const std::string stem = response->Name.substr(0, response->Name.size() - 4);
      // Companions are looked up ignoring case and fetched under their listed names; missing ones
      // are skipped, so an error response with none comes down alone.
      for (std::string_view suffix : {kMetaFileSuffix, kDataFileSuffix, kSignatureFileSuffix})
        if (const TRemoteEntry* companion = step.Find(stem + std::string(suffix)))
          files.push_back(Fetch(step, homeDir, companion->Name));
      files.push_back(Fetch(step, homeDir, response->Name));
    }
    // Deletes every file from the connect-time listing: the fetched set, older sets and unsafe
    // names alike. A failure before this loop leaves every remote file in place for the next step.
    for (const TRemoteEntry& entry : step.Listing()) {
      if (entry.IsDirectory) continue;
      if (HasControlCharacter(entry.Name)) {
        step.Log(TLoggingLevel::WARNING, "The remote file \"" + PrintableName(entry.Name) +
                                             "\" cannot be named in a command; it is left");
        continue;
      }
      step.Client().Delete(entry.Name);
    }
  } catch (const std::exception& error) {
    throw EReplicationCommError("Receiving from FTP site " + SiteName(*site) + " failed",
                                error.what());
  }
  return files;
}

}  // namespace Quillomar
