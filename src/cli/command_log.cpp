/*
 * Links CLI commands to the configuration and to the program's daily log. The log-level helpers
 * read a configuration file only when --profile is given. ChooseProfile resolves a name, or the
 * sole profile, against a configuration that is already loaded. TCommandLog sends every message
 * through its sink at the profile's level and echoes screen lines to stderr. Run closes the log
 * after the job succeeds and also after it fails.
 */
#include "cli/command_log.h"

#include <iostream>

#include "persist/config_file.h"
#include "platform/exception.h"

namespace Quillomar::Cli {

void AddLogProfileOptions(CLI::App* command, TLogProfileOptions& options) {
  command->add_option("--config", options.configFile,
                      "Configuration file (default: beside the program)");
  command->add_option("--profile", options.profile,
                      "Profile whose LoggingLevel applies to the log (default: CRITICAL)");
}

TLoggingLevel LoggingLevelOf(const TLogProfileOptions& options) {
  // No profile means no file is read at all, so a run without --profile cannot fail on a missing
  // default configuration.
  if (options.profile.empty()) return TProfile().LoggingLevel;
  const std::string file = ConfigFileOf(options);
  TAppConfig config;
  LoadConfiguration(config, file);
  for (const TProfile& profile : config.Profiles)
    if (profile.ProfileName == options.profile) return profile.LoggingLevel;
  throw Exception("The configuration \"" + file + "\" has no profile named \"" + options.profile +
                  "\"");
}

std::string ConfigFileOf(const TLogProfileOptions& options) {
  return options.configFile.empty() ? DefaultConfigFileName() : options.configFile;
}

TProfile& ChooseProfile(TAppConfig& config, const std::string& name, const std::string& file) {
  if (name.empty()) {
    // With no name, both zero profiles and two or more are errors; a profile is chosen implicitly
    // only when there is exactly one.
    if (config.Profiles.Count() == 1) return config.Profiles[0];
    throw Exception("The configuration \"" + file + "\" has " +
                    std::to_string(config.Profiles.Count()) + " profiles: name one with --profile");
  }
  for (TProfile& profile : config.Profiles)
    if (profile.ProfileName == name) return profile;
  throw Exception("The configuration \"" + file + "\" has no profile named \"" + name + "\"");
}

TCommandLog::TCommandLog(std::string command, TLoggingLevel profileLevel)
    : command_(std::move(command)), profileLevel_(profileLevel) {
  sink_.OnScreenLine = [this](const std::string& line) {
    if (screen_) std::cerr << line << "\n";
  };
}

void TCommandLog::Message(TLoggingLevel level, std::string_view text) {
  sink_.Message(level, profileLevel_, nullptr, command_, text);
}

void TCommandLog::Run(const std::function<void()>& job) {
  try {
    job();
  } catch (const std::exception& error) {
    try {
      // Screen output is turned off first so the failure line stays out of stderr, where the tool
      // reports the exception itself.
      screen_ = false;
      Message(TLoggingLevel::CRITICAL, command_ + " failed: " + error.what());
      log_.Close();
    } catch (const std::exception& logError) {
      // The job's own failure is the one that goes on; this one is only told.
      std::cerr << "quillomar: " << logError.what() << "\n";
    }
    // Rethrows the job's own exception even when logging it or closing the log failed.
    throw;
  }
  log_.Close();
}

}  // namespace Quillomar::Cli
