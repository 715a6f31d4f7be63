#pragma once

#include <string>

#include "cli/command_log.h"
#include "persist/config.h"

namespace Quillomar::Cli {

// The configuration file a command reads: --config, else the default beside the program.
std::string ConfigFileOf(const TLogProfileOptions& options);

// The profile named by --profile, or the only one when none is named.
TProfile& ChooseProfile(TAppConfig& config, const TLogProfileOptions& options,
                        const std::string& file);

}  // namespace Quillomar::Cli
