#pragma once

#include <string>

#include "persist/config.h"

namespace Quillomar {

inline constexpr const char* kConfigFileName = "quillomar.xml";
inline constexpr const char* kConfigBackupSuffix = ".bak";

// The configuration file beside the program.
std::string DefaultConfigFileName();

// Reads a fresh configuration from the file and only then copies it into
// `config`; any failure leaves `config` as it was.
void LoadConfiguration(TAppConfig& config, const std::string& fileName);

// Copies an existing file to its backup, then writes the configuration
// atomically, readable by its owner only. Both files keep the owner and group
// of the existing file; the backup is written atomically too, never through a
// symbolic link, and never holds a secret in clear text. A configuration file
// that is a symbolic link is written at its target; anything else that is not
// a regular file is refused.
void SaveConfiguration(TAppConfig& config, const std::string& fileName);

}  // namespace Quillomar
