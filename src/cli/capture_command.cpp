/*
 * Registers the capture-script command, which prints the table-creation and change-capture SQL of
 * each table the meta configuration captures. Install binds the options to a shared
 * TCaptureOptions that the callback reads after parsing. ResolveSource picks the meta file and
 * dialect from the options or a named profile. PrintCaptureScripts checks that the file exists,
 * loads it verified against the built-in authority key, and prints all scripts at once.
 */
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/capture/capture_script.h"
#include "cli/command_registry.h"
#include "crypto/authority_key.h"
#include "db/sql/connect_id.h"
#include "exchange/messages/verified_meta.h"
#include "persist/config_file.h"
#include "platform/exception.h"
#include "platform/files.h"

namespace Quillomar::Cli {
namespace {

struct TCaptureOptions {
  std::string configFile;
  std::string profile;
  std::string meta;
  std::string dialect;
};

// Between the parts of one table's scripts, so that the output still runs as
// one SQL script.
constexpr const char* kScriptRule =
    "-- ------------------------------------------------------------------------";

struct TCaptureSource {
  std::string metaFile;
  TScriptDialect dialect = TScriptDialect::SQLITE;
};

// The meta file and dialect: the options when given, else the profile's
// MetaFile and the backend of its database.
TCaptureSource ResolveSource(const TCaptureOptions& options) {
  TCaptureSource source;
  // This stays empty unless --profile names a profile that the configuration holds.
  std::optional<TProfile> profile;
  if (!options.profile.empty()) {
    const std::string file =
        options.configFile.empty() ? DefaultConfigFileName() : options.configFile;
    TAppConfig config;
    LoadConfiguration(config, file);
    // Every matching profile is assigned in turn, so when several profiles share the name, the
    // last one wins.
    for (const TProfile& candidate : config.Profiles)
      if (candidate.ProfileName == options.profile) profile.emplace().Assign(candidate);
    if (!profile)
      throw Exception("The configuration \"" + file + "\" has no profile named \"" +
                      options.profile + "\"");
  }
  // A given --meta wins even without a profile. Without either option the command fails, and a
  // profile without a MetaFile fails with its own message.
  if (!options.meta.empty()) {
    source.metaFile = options.meta;
  } else if (!profile) {
    throw Exception("Give --meta, or --profile of a profile that names a meta file");
  } else if (profile->Replication.MetaFile.empty()) {
    throw Exception("The profile \"" + options.profile +
                    "\" names no meta configuration file (MetaFile)");
  } else {
    source.metaFile = profile->Replication.MetaFile;
  }
  // The dialect comes from --dialect first. Otherwise it comes from the backend parsed from the
  // profile's SID, where PostgreSQL gives POSTGRESQL and any other backend gives SQLITE. Failing
  // both, the SQLITE default of TCaptureSource is kept.
  if (!options.dialect.empty())
    source.dialect = ScriptDialectFromName(options.dialect);
  else if (profile && !profile->Database.SID.empty())
    source.dialect = ParseConnectIdentifier(profile->Database.SID).Backend == TDbBackend::POSTGRESQL
                         ? TScriptDialect::POSTGRESQL
                         : TScriptDialect::SQLITE;
  return source;
}

void PrintCaptureScripts(const TCaptureOptions& options) {
  TCaptureSource source = ResolveSource(options);
  std::error_code ignored;
  // The error-code form of exists does not throw, and a filesystem error counts as a missing file.
  if (!std::filesystem::exists(source.metaFile, ignored))
    throw Exception("The meta configuration file \"" + source.metaFile + "\" does not exist");
  // The warning goes to stderr, so stdout carries only the scripts.
  if (BuiltInAuthorityIsTestKey()) std::cerr << "quillomar: " << kTestAuthorityWarning << "\n";
  TCryptoProvider provider;
  TPublicKey key(provider);
  // The meta file is loaded only after being checked against the built-in authority key on the
  // same provider.
  LoadBuiltInAuthorityKey(key);
  TMetaConfig meta;
  LoadVerifiedMetaConfigFile(meta, source.metaFile, provider, key);
  // Every script is built before any is printed: a table that fails prints
  // nothing at all.
  std::string text;
  for (const TTableParams& table : meta.CaptureParams.Tables) {
    // Each table gives its creation script, a rule, its capture script and another rule. The rule
    // lines begin with "--", so they are SQL comments.
    text += TableScript(table, source.dialect) + "\n";
    text += std::string(kScriptRule) + "\n";
    text += CaptureScript(table, source.dialect) + "\n";
    text += std::string(kScriptRule) + "\n";
  }
  std::cout << text;
}

void Install(CLI::App& app) {
  // The options are shared because the callback runs after Install returns, once parsing has
  // filled in the fields.
  auto options = std::make_shared<TCaptureOptions>();
  CLI::App* command = app.add_subcommand(
      "capture-script",
      "Print the table-creation and change-capture scripts of the meta configuration's "
      "captured tables");
  command->add_option("--config", options->configFile,
                      "Configuration file (default: beside the program)");
  command->add_option("--profile", options->profile,
                      "Profile whose MetaFile and database are used");
  command->add_option("--meta", options->meta, "Signed meta file (default: the profile's)");
  command->add_option("--dialect", options->dialect,
                      "sqlite or postgresql (default: the profile database's, else sqlite)");
  command->callback([options] { PrintCaptureScripts(*options); });
}

// This namespace-scope object is constructed during static initialization with Install.
const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
