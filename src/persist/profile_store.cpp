/*
 * Moves the main window's values into a profile and then enforces the rules for showing and
 * storing it. StoreProfileFromWindow writes field by field, then calls ApplyShowRules, then forces
 * the fixed database and start settings.
 */
#include "persist/profile_store.h"

#include "persist/value_text.h"

namespace Quillomar {

// Raises a try count or interval of 0 or below to 1; values of 1 or more stay as they are.
void ApplyShowRules(TProfile& profile) {
  if (profile.FTPTryCount < 1) profile.FTPTryCount = 1;
  if (profile.FTPTryInterval < 1) profile.FTPTryInterval = 1;
  profile.Replication.MakeOnlineReport = true;
}

void StoreProfileFromWindow(TProfile& profile, const TProfileFormValues& values) {
  TReplicationConfig& replication = profile.Replication;
  replication.Role = values.Role;
  replication.Mode = values.Mode;
  // A text that does not convert throws here, and the fields assigned above keep their new values.
  replication.SetInterval(ParseInteger<uint32_t>(values.Interval, "Interval"));
  profile.LoggingLevel = values.LoggingLevel;
  profile.FTPTryCount = values.FTPTryCount;
  profile.FTPTryInterval = values.FTPTryInterval;
  profile.ArchiveExchangeFiles = values.ArchiveExchangeFiles;
  profile.Database.SID = values.SID;
  profile.Database.User = values.User;
  profile.Database.Password = values.Password;
  replication.HomeDir.EmitentID = ParseInteger<uint16_t>(values.EmitentID, "EmitentID");
  replication.HomeDir.FilialID = ParseInteger<uint16_t>(values.FilialID, "FilialID");
  replication.HomeDir.ClientGUID = values.ClientGUID;
  // For SERVER, the stored Path is left as it was.
  if (values.Role == TReplicationRole::CLIENT) replication.HomeDir.Path = values.Path;

  // Runs after the window's values, so a 0 or negative try setting from the window still ends up
  // as 1.
  ApplyShowRules(profile);
  profile.Database.Protocol = TDatabaseProtocol::LIBRARY;
  profile.Database.Host.clear();
  profile.Database.Port = 0;
  profile.AutoStart = false;
}

}  // namespace Quillomar
