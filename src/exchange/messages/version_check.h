#pragma once

#include <functional>
#include <string>

#include "exchange/messages/meta_config.h"
#include "persist/config.h"

namespace Quillomar {

class TDM;
class TDbSession;

// The outcome of comparing a meta configuration's version label with the
// database's version text. It has no consequence on the exchange; callers
// may report a difference.
struct TVersionLabelCheck {
  bool Consulted = false;  // false: the label was empty, the database was not asked
  std::string Label;
  std::string DatabaseVersion;
  bool Matches = true;
};

// The client checks VersionControl.OC, the server VersionControl.AS. An empty
// label ends the check; otherwise the database's version text is read and
// compared exactly.
TVersionLabelCheck CheckVersionLabel(const TMetaConfig& meta, TReplicationRole role,
                                     const std::function<std::string()>& readDatabaseVersion);
// The same, reading the version text through the data module's query of the role.
TVersionLabelCheck CheckVersionLabel(const TMetaConfig& meta, TReplicationRole role, TDM& dm,
                                     TDbSession& session);

}  // namespace Quillomar
