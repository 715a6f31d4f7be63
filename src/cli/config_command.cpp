/*
 * Adds the config command to the CLI. It reads, normalizes and creates the XML configuration file.
 * Each subcommand loads or builds a TAppConfig, changes it in memory and saves the whole file
 * back. All subcommands share one options object: the parser fills it for whichever subcommand is
 * chosen, and that subcommand's callback then acts on it.
 */
#include <sys/stat.h>

#include <iostream>

#include "cli/command_registry.h"
#include "cli/json_report.h"
#include "persist/config_file.h"
#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar::Cli {
namespace {

struct TConfigOptions {
  std::string file;
  std::string profile;
  std::string role;
};

// An empty --config falls back to the default file beside the program. Init never comes here,
// since its --config is required.
std::string ConfigFile(const TConfigOptions& options) {
  return options.file.empty() ? DefaultConfigFileName() : options.file;
}

void AddProfile(TAppConfig& config, const TConfigOptions& options) {
  // All checks run before the profile is added, so a bad role, an empty name or a duplicate name
  // leaves the configuration unchanged and nothing is saved.
  TReplicationRole role{};
  if (!TryParseEnum(options.role, role))
    throw Exception("Unknown role \"" + options.role + "\": use CLIENT or SERVER");
  if (options.profile.empty()) throw Exception("The profile name must not be empty");
  for (const TProfile& existing : config.Profiles)
    if (existing.ProfileName == options.profile)
      throw Exception("The configuration already has a profile named \"" + options.profile + "\"");
  TProfile& profile = config.Profiles.Add();
  profile.ProfileName = options.profile;
  profile.Replication.Role = role;
}

void Show(const TConfigOptions& options) {
  TAppConfig config;
  LoadConfiguration(config, ConfigFile(options));
  PrintReport(ReportObject(config));
}

void Resave(const TConfigOptions& options) {
  TAppConfig config;
  std::string file = ConfigFile(options);
  LoadConfiguration(config, file);
  SaveConfiguration(config, file);
}

void Init(const TConfigOptions& options) {
  // Whatever is there (a file, a folder, a FIFO, a link, even a broken one) stays.
  struct stat info;
  // lstat does not follow links, so even a dangling link counts as existing and init will not
  // write through it.
  if (::lstat(options.file.c_str(), &info) == 0)
    throw Exception("\"" + options.file + "\" already exists; it is left unchanged");
  TAppConfig config;
  AddProfile(config, options);
  SaveConfiguration(config, options.file);
}

void AddProfileToFile(const TConfigOptions& options) {
  TAppConfig config;
  std::string file = ConfigFile(options);
  LoadConfiguration(config, file);
  AddProfile(config, options);
  SaveConfiguration(config, file);
}

void Install(CLI::App& app) {
  // Every callback captures the same shared_ptr, so the options outlive Install and the chosen
  // subcommand reads the values its own options filled in.
  auto options = std::make_shared<TConfigOptions>();
  CLI::App* config =
      app.add_subcommand("config", "Show, create and rewrite the configuration file");
  // Exactly one subcommand must follow config; config on its own is an error.
  config->require_subcommand(1);

  CLI::App* show =
      config->add_subcommand("show", "Print the configuration as JSON, as the program sees it");
  show->add_option("--config", options->file, "Configuration file (default: beside the program)");
  show->callback([options] { Show(*options); });

  CLI::App* resave =
      config->add_subcommand("resave", "Load the configuration and save it back, with a backup");
  resave->add_option("--config", options->file, "Configuration file (default: beside the program)");
  resave->callback([options] { Resave(*options); });

  CLI::App* init = config->add_subcommand("init", "Create a new configuration with one profile");
  init->add_option("--config", options->file, "Configuration file to create")->required();
  init->add_option("--profile", options->profile, "Name of the profile")->required();
  init->add_option("--role", options->role, "CLIENT or SERVER")->required();
  init->callback([options] { Init(*options); });

  CLI::App* add =
      config->add_subcommand("add-profile", "Add a profile to an existing configuration");
  add->add_option("--config", options->file, "Configuration file (default: beside the program)");
  add->add_option("--profile", options->profile, "Name of the profile")->required();
  add->add_option("--role", options->role, "CLIENT or SERVER")->required();
  add->callback([options] { AddProfileToFile(*options); });
}

// Built during static initialization, which puts Install on the registry's list before main
// installs the commands.
const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
