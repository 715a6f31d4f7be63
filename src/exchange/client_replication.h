#pragma once

#include <functional>
#include <string>

#include "exchange/messages/messages.h"
#include "exchange/replication_manager.h"
#include "exchange/transport/ftp_site.h"

namespace Quillomar {

class TMetaConfig;

// The client's fixed text: the source text of its log entries, and the
// PrevExportID of its correction comparisons.
inline constexpr const char* kClientSourceText = "CLI";

// The kinds of client cycle.
enum class TClientCycleMode { ORDINARY = 1, CORRECTION = 2, AUTOMATIC_CORRECTION = 4 };

// What a merge of a correction comparison is given: the client's full export
// of the period, the server's, whether the automatic rule decides, and the
// descriptor under whose data-file name the merged export is to be written
// in the work folder. True when merged, false when the operator cancelled.
struct TMergeTask {
  std::string ClientExportFile;
  std::string ServerExportFile;
  bool Automatic = false;
  TExportFile* MergeDescriptor = nullptr;
  const THomeDirConfig* HomeDir = nullptr;
};
using TMergeHandler = std::function<bool(TReplicationManager& manager, const TMergeTask& task)>;

// The client side of the exchange: one cycle fetches and applies the
// server's responses, sends what is ready, makes the next export of the
// chain when the previous one is confirmed, and tidies the folders.
class TClientReplication : public TReplicationManager {
 public:
  using TReplicationManager::TReplicationManager;

  // Decides a correction comparison's merge; the window shows the merge
  // model, a run without a window applies the automatic rule.
  TMergeHandler Merge;
  // How the transfer steps connect (timeouts, trusted roots).
  TTransferOptions Transfer;

  // One client cycle. `correctionNeeded` is set when the server answers that
  // the chain is broken.
  void Execute(TClientCycleMode mode, int32_t bias, double periodFrom, double periodTo,
               bool& correctionNeeded);

  int ReceiveResponses(const THomeDirConfig& homeDir, bool& correctionNeeded);
  int ProcessResponses(const THomeDirConfig& homeDir, bool& correctionNeeded);
  void QueuePendingExports(const THomeDirConfig& homeDir);
  int SendOutbox(const THomeDirConfig& homeDir);
  using TReplicationManager::TidyExchangeFolders;

  // The request, meta copy and batch signature of an OUTBOX export, made in
  // the outbox before it is uploaded.
  void PrepareRequestSet(const THomeDirConfig& homeDir, const TExportFile& descriptor);

 protected:
  const char* SourceText() const override { return kClientSourceText; }

 private:
  class TResponseHandling;

  void CheckConfiguration(const THomeDirConfig& homeDir);
  void StartCorrection(TClientCycleMode mode, const THomeDirConfig& homeDir, int32_t bias,
                       double periodFrom, double periodTo);
  // False when the cycle ends early: something was sent, or a correction is needed.
  bool RunOrdinary(const THomeDirConfig& homeDir, int32_t bias, double periodFrom, double periodTo,
                   bool& correctionNeeded);
  void LoadClientMeta(TMetaConfig& meta, std::string& content);
};

}  // namespace Quillomar
