/*
 * Picks the configuration file, defaulting to DefaultConfigFileName, and then the profile. With no
 * name, a file with exactly one profile uses it and any other count is an error; with a name, the
 * first profile of that name is used, and no match is an error.
 */
#include "cli/profile_choice.h"

#include "persist/config_file.h"
#include "platform/exception.h"

namespace Quillomar::Cli {

std::string ConfigFileOf(const TLogProfileOptions& options) {
  return options.configFile.empty() ? DefaultConfigFileName() : options.configFile;
}

TProfile& ChooseProfile(TAppConfig& config, const TLogProfileOptions& options,
                        const std::string& file) {
  if (options.profile.empty()) {
    if (config.Profiles.Count() == 1) return config.Profiles[0];
    throw Exception("The configuration \"" + file + "\" has " +
                    std::to_string(config.Profiles.Count()) + " profiles: name one with --profile");
  }
  for (TProfile& profile : config.Profiles)
    if (profile.ProfileName == options.profile) return profile;
  throw Exception("The configuration \"" + file + "\" has no profile named \"" + options.profile +
                  "\"");
}

}  // namespace Quillomar::Cli
