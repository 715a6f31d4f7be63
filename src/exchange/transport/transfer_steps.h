#pragma once

#include <string>
#include <vector>

#include "exchange/transport/ftp_site.h"
#include "persist/config.h"

namespace Quillomar {

class TDM;
class TWorker;

// Name of the log source of both steps.
inline constexpr const char* kTransportLogSource = "FTP";

// The receive step: on the profile's current FTP site, downloads the newest
// response set of the response folder (its companions first, the response
// last) through the WorkFolder into the InboxFolder, then deletes every file
// the listing showed. A listed name that is not safe as a local file name is
// never downloaded; it is logged, and deleted unless it holds a control
// character. Returns the downloaded files' paths in the InboxFolder, the
// response last; none without a response or without a site (logged as
// critical). Any failure ends the step with EReplicationCommError carrying
// the cause's message.
std::vector<std::string> ReceiveResponseSet(TWorker& worker, const THomeDirConfig& homeDir,
                                            const TTransferOptions& options = {});

// The send step: on the profile's current FTP site, uploads the prepared
// file set of every OUTBOX export of the home directory's site from the
// OutboxFolder to the request folder: leftovers of the set deleted, every
// file uploaded under a temporary name, renamed with the request last, the
// export marked SENT in a transaction of its own, the local files deleted.
// Returns the number sent; 0 without a site (logged as critical). Any
// failure, database and file errors included, ends the step with
// EReplicationCommError carrying the cause's message; the export being sent
// stays OUTBOX with its files, and the next step sends it again.
int SendOutbox(TWorker& worker, TDM& dm, const THomeDirConfig& homeDir,
               const TTransferOptions& options = {});

}  // namespace Quillomar
