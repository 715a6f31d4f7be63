#pragma once

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/core/worker.h"
#include "archive/export_file.h"
#include "crypto/crypto.h"
#include "db/dmodule.h"
#include "exchange/messages/exchange_errors.h"

namespace Quillomar {

// Common base of the two sides of the exchange: a worker with the data
// module, the program's crypto provider and the built-in authority key, and
// the folder operations both sides share.
class TReplicationManager : public TWorker, public TReplicationExceptions {
 public:
  explicit TReplicationManager(TProfile& owner);

  // The FTP site in use with a client certificate, for its key password.
  TFTPSiteConfig* CurrentSite = nullptr;

  // What the cycle did, for its summary.
  struct TCycleCounts {
    int Processed = 0;       // client: responses; server: requests answered
    int Sent = 0;            // client: exports sent; server: responses published
    std::string ExportMade;  // client: the identity of the export the cycle made
  };
  TCycleCounts Counts;

  // "<class name>: <message>" of a failure, as the cycles log it.
  static std::string DescribeFailure(const std::exception& error);

  TDM DM;
  // The program's provider, and the built-in key every meta file must be signed with.
  TCryptoProvider Provider;
  TPublicKey AuthorityKey{Provider};

 protected:
  // The source text of this side's log entries.
  virtual const char* SourceText() const = 0;

  void Log(TLoggingLevel level, const THomeDirConfig* homeDir, const std::string& text);
  // Runs `work` in a short transaction of its own and commits it; a failure
  // rolls it back and passes on.
  void InTransaction(const std::function<void()>& work);
  // A new export identity and the current change bound, each taken in a
  // transaction of its own and committed at once: the jobs that follow work
  // in sessions of their own, which an open transaction here would block.
  std::string NewExportID();
  uint64_t CurrentChangeID();

  // Moves whichever of the named files exist from one folder to another,
  // replacing files of those names there; a failed move raises EOSError
  // naming the file.
  static void MoveFiles(const std::vector<std::string>& names, const std::string& from,
                        const std::string& to);
  // The bare names of a set with an export: meta, data, request, response and
  // signature file, or none for a descriptor without an identity.
  static std::vector<std::string> SetFileNames(const TExportFile& descriptor);

  // End-of-cycle housekeeping: the auxiliary and then the processed folder
  // are archived or cleaned, as the profile's ArchiveExchangeFiles says.
  void TidyExchangeFolders(const THomeDirConfig& homeDir);
};

}  // namespace Quillomar
