/*
 * Compares the version label that a meta configuration holds for the client or server role with
 * the database's version text. The second overload only supplies the reader, so the database is
 * queried only when the label is not empty.
 */
#include "exchange/messages/version_check.h"

#include "db/dmodule.h"

namespace Quillomar {

TVersionLabelCheck CheckVersionLabel(const TMetaConfig& meta, TReplicationRole role,
                                     const std::function<std::string()>& readDatabaseVersion) {
  TVersionLabelCheck check;
  check.Label = role == TReplicationRole::CLIENT ? meta.VersionControl.OC.Version
                                                 : meta.VersionControl.AS.Version;
  // An empty label returns Consulted false and Matches true, which are the struct's defaults.
  if (check.Label.empty()) return check;
  check.Consulted = true;
  check.DatabaseVersion = readDatabaseVersion();
  // Exact string comparison: "4.1" and "4.1 " do not match.
  check.Matches = check.DatabaseVersion == check.Label;
  return check;
}

TVersionLabelCheck CheckVersionLabel(const TMetaConfig& meta, TReplicationRole role, TDM& dm,
                                     TDbSession& session) {
  return CheckVersionLabel(meta, role, [&]() {
    return role == TReplicationRole::CLIENT ? dm.GetDatabaseVersion(session)
                                            : dm.GetServerDatabaseVersion(session);
  });
}

}  // namespace Quillomar
