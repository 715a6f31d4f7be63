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
// atomically, readable by its owner only.
void SaveConfiguration(TAppConfig& config, const std::string& fileName);

}  // namespace Quillomar
