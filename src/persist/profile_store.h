#pragma once

#include <string>

#include "persist/config.h"

namespace Quillomar {

// What the main window's controls hold when a profile is stored. The numeric
// fields are the operator's decimal text.
struct TProfileFormValues {
  TReplicationRole Role = TReplicationRole::CLIENT;
  TReplicationMode Mode = TReplicationMode::MANUAL;
  std::string Interval;
  TLoggingLevel LoggingLevel = TLoggingLevel::CRITICAL;
  int32_t FTPTryCount = 10;
  int32_t FTPTryInterval = 60;
  bool ArchiveExchangeFiles = false;
  std::string SID;
  std::string User;
  std::string Password;
  std::string EmitentID;
  std::string FilialID;
  std::string ClientGUID;
  std::string Path;  // stored for the CLIENT role only
};

// The rules applied whenever a profile is shown: retry settings of at least 1
// and online reports on.
void ApplyShowRules(TProfile& profile);

// Writes the window's values back into the profile, field by field in the
// window's order, and enforces the store rules. A numeric text that does not
// convert stops the store at that field with EConvertError; the fields before
// it keep their new values. The caller saves the configuration afterwards.
void StoreProfileFromWindow(TProfile& profile, const TProfileFormValues& values);

}  // namespace Quillomar
