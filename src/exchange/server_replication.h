#pragma once

#include <string>

#include "exchange/messages/messages.h"
#include "exchange/replication_manager.h"

namespace Quillomar {

class TMetaConfig;
class TReceivedSet;

using TRequestList = TSerializableListImpl<TRequest>;

// The source text of the server's log entries.
inline constexpr const char* kServerSourceText = "SRV";
// The PrevExportID of the server's answers to a correction comparison: the
// empty text, since an export's PrevExportID is empty or an identity.
inline constexpr const char* kServerComparisonMarker = "";
// The message of the answer to a request that does not follow the last export received.
inline constexpr const char* kChainBrokenMessage =
    "The request does not follow the last export received; a correction is needed";

// The server side of the exchange: for each client's home directory, answers
// the newest request in its inbox, imports and exports as the request asks,
// and publishes signed response sets in its outbox for the client to fetch.
class TServerReplication : public TReplicationManager {
 public:
  using TReplicationManager::TReplicationManager;

  // One server cycle over every home directory, in list order. The first
  // failure ends the cycle (logged at critical level) and passes on.
  void Execute();

  // One pass over a home directory's inbox; returns the requests answered.
  int ProcessRequests(const THomeDirConfig& homeDir);
  // Signs the pending response sets and moves them to the outbox.
  void PublishResponses(const THomeDirConfig& homeDir);
  // Makes the reply export and its response after an import.
  void BuildReply(const THomeDirConfig& homeDir, const TRequest& request,
                  const std::string& metaContent, TMetaConfig& meta, TResponseType responseType);

 protected:
  const char* SourceText() const override { return kServerSourceText; }

 private:
  class TPass;
};

}  // namespace Quillomar
