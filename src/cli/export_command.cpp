/*
 * Makes one export of a home directory and prints its descriptor as JSON. It loads the
 * configuration and profile, then chooses the home directory and export type from the options. It
 * reads the meta file once and verifies its signature against the built-in authority key. Next it
 * reserves the export's identity in a session that is committed before the export runs. TExporter
 * then writes the files, and the report gives the folder they went to.
 */
#include <iostream>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "archive/time_bias.h"
#include "cli/command_log.h"
#include "cli/command_registry.h"
#include "cli/job_output.h"
#include "cli/json_report.h"
#include "crypto/authority_key.h"
#include "crypto/crypto.h"
#include "db/dmodule.h"
#include "db/sql/conversions.h"
#include "exchange/messages/verified_meta.h"
#include "jobs/exporter.h"
#include "persist/config_file.h"
#include "persist/enum_names.h"
#include "platform/env.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar::Cli {
namespace {

struct TExportOptions {
  TLogProfileOptions profile;
  std::string section;
  std::string type;
  std::string from;
  std::string to;
  std::string meta;
  std::optional<int64_t> emitent;
  // Optional, so that a missing option can be told apart from the number 0.
  std::optional<int64_t> filial;
};

// A client has a single HomeDir and rejects both options. A server requires both, returns the
// first HomeDirs entry that matches both numbers, and throws when none matches. The returned
// reference points into the profile.
const THomeDirConfig& ChooseHomeDir(const TProfile& profile, const TExportOptions& options) {
  if (profile.Replication.Role == TReplicationRole::CLIENT) {
    if (options.emitent || options.filial)
      throw Exception(
          "--emitent and --filial choose a client's home directory on a server; "
          "profile \"" +
          profile.ProfileName + "\" is a client");
    return profile.Replication.HomeDir;
  }
  if (!options.emitent || !options.filial)
    throw Exception("On a server, --emitent and --filial choose the home directory to export");
  for (const THomeDirConfig& homeDir : profile.Replication.HomeDirs)
    if (homeDir.EmitentID == *options.emitent && homeDir.FilialID == *options.filial)
      return homeDir;
  throw Exception("Profile \"" + profile.ProfileName + "\" has no home directory of issuer " +
                  std::to_string(*options.emitent) + ", branch " + std::to_string(*options.filial));
}

TExportType ChooseType(const TExportOptions& options) {
  // Without --type, the section's suffix decides: "ClientDiff" gives INCREMENTAL and "ServerFull"
  // gives FULL. An explicit --type overrides the section.
  if (options.type.empty())
    return options.section.ends_with("Diff") ? TExportType::INCREMENTAL : TExportType::FULL;
  TExportType type;
  if (!TryParseEnum(options.type, type))
    throw Exception("Unknown export type \"" + options.type + "\"");
  return type;
}

void RunExport(const TExportOptions& options, TCommandLog& log) {
  const std::string file = ConfigFileOf(options.profile);
  TAppConfig config;
  LoadConfiguration(config, file);
  TProfile& profile = ChooseProfile(config, options.profile.profile, file);
  const THomeDirConfig& homeDir = ChooseHomeDir(profile, options);
  TExportType type = ChooseType(options);
  // Example: --from alone is rejected, because a period needs both ends.
  if (options.from.empty() != options.to.empty())
    throw Exception("Give both --from and --to, or neither");

  // One read: the signature is checked on these bytes, and these bytes go
  // beside the export.
  TMetaFileContent metaFile;
  // --meta, else the profile's, else the client's beside the program.
  metaFile.Path = options.meta;
  if (metaFile.Path.empty()) metaFile.Path = profile.Replication.MetaFile;
  if (metaFile.Path.empty()) metaFile.Path = ClientMetaFilePath();
  // The same content is verified now and handed to the exporter in metaFile.
  metaFile.Content = ReadWholeFile(metaFile.Path);
  if (BuiltInAuthorityIsTestKey()) std::cerr << "quillomar: " << kTestAuthorityWarning << "\n";
  TCryptoProvider provider;
  TPublicKey authorityKey(provider);
  LoadBuiltInAuthorityKey(authorityKey);
  TMetaConfig meta;
  LoadVerifiedMetaConfig(meta, metaFile.Content, metaFile.Path, provider, authorityKey);
  // Picks the export parameters of the named section from the verified configuration.
  TExportParams& params = ChooseSection(meta, options.section);

  TExporter exporter(profile, profile.Replication.Role == TReplicationRole::CLIENT
                                  ? TExportSide::CLIENT
                                  : TExportSide::SERVER);
  // Any meta configuration the exporter loads is verified with the same provider and key; the
  // lambda captures locals by reference and is used only while exporter lives here.
  exporter.MetaLoader = [&](TMetaConfig& loaded, std::string_view content,
                            const std::string& name) {
    LoadVerifiedMetaConfig(loaded, content, name, provider, authorityKey);
  };
  exporter.Events.OnLog = log.Sink().LogEvent();
  TProgressLines progress;
  progress.Bind(exporter);

  // Both folders are created when missing, because the export goes to one of them depending on its
  // type.
  for (const std::string& folder : {homeDir.WorkFolder(), homeDir.PendingFolder()})
    if (!DirectoryExists(folder)) ForceDirectories(folder);

  TExportFile descriptor;
  descriptor.EmitentID = homeDir.EmitentID;
  descriptor.FilialID = homeDir.FilialID;
  descriptor.Type = type;
  descriptor.ExportDate = CurrentExportDate();
  // Without a period, the filter dates keep the descriptor's defaults.
  if (!options.from.empty()) {
    descriptor.FilterDateFrom = ParseDateTimeText(options.from);
    descriptor.FilterDateTo = ParseDateTimeText(options.to);
  }
  {
    // The identity is kept once taken, whatever becomes of the export.
    exporter.ConnectSession();
    TDM dm;
    TExportFile last;
    // Chains the new export to the home directory's last one when there is one; otherwise
    // PrevExportID keeps its default.
    if (dm.FindLastExport(exporter.Session(), homeDir.EmitentID, homeDir.FilialID, last))
      descriptor.PrevExportID = last.ExportID;
    descriptor.ExportID = dm.GetNewExportID(exporter.Session());
    descriptor.ChangeID = dm.GetCurrentChangeID(exporter.Session());
    // Committed before Export runs, so the new ExportID and ChangeID stay taken even if the export
    // then fails.
    exporter.Session().Commit();
  }
  log.Message(TLoggingLevel::INFO, "Exporting " + options.section + " as " +
                                       std::string(EnumName(type)) + " export " +
                                       descriptor.ExportID);
  exporter.Export(descriptor, metaFile, homeDir, params);
  // The two merge types go to the work folder and all others to the pending folder; the report's
  // file paths use the same choice.
  bool merge = type == TExportType::COMPARISON_MERGE || type == TExportType::CORRECTION_MERGE;
  std::string folder = merge ? homeDir.WorkFolder() : homeDir.PendingFolder();
  log.Message(TLoggingLevel::INFO, "Export " + descriptor.ExportID + " written to " + folder);

  nlohmann::ordered_json report;
  report["ExportID"] = descriptor.ExportID;
  report["ChangeID"] = descriptor.ChangeID;
  report["EmitentID"] = descriptor.EmitentID;
  report["FilialID"] = descriptor.FilialID;
  report["ExportDate"] = DateText(descriptor.ExportDate);
  report["Type"] = std::string(EnumName(descriptor.Type));
  report["Status"] = std::string(EnumName(descriptor.Status));
  report["PrevExportID"] = descriptor.PrevExportID;
  report["FilterDateFrom"] = DateText(descriptor.FilterDateFrom);
  report["FilterDateTo"] = DateText(descriptor.FilterDateTo);
  report["GMTBias"] = descriptor.GMTBias;
  report["DataFile"] = JoinPath(folder, descriptor.DataFileName());
  report["MetaFile"] = JoinPath(folder, descriptor.MetaFileName());
  // Prints the descriptor as it stands after Export.
  PrintReport(report);
}

void Install(CLI::App& app) {
  auto options = std::make_shared<TExportOptions>();
  CLI::App* command = app.add_subcommand(
      "export", "Make one export of the profile's home directory and print its descriptor");
  AddLogProfileOptions(command, options->profile);
  command
      ->add_option("--section", options->section,
                   "Tables of the meta configuration: ClientFull, ClientDiff, ServerFull or "
                   "ServerDiff")
      ->required();
  command->add_option("--type", options->type,
                      "Export type (FULL, INCREMENTAL, COMPARISON_MERGE, ...; default FULL for "
                      "the Full sections, INCREMENTAL for the Diff sections)");
  command->add_option("--from", options->from,
                      "Start of the period, UTC (YYYY-MM-DD[ HH:MM[:SS]], or with a zone offset)");
  command->add_option("--to", options->to, "End of the period, in the same form");
  command->add_option("--meta", options->meta,
                      "Signed meta file (default: the profile's MetaFile, else the client's meta "
                      "file beside the program)");
  // On a client, giving either option is an error in ChooseHomeDir.
  command->add_option("--emitent", options->emitent,
                      "Server: issuer number of the home directory to export");
  command->add_option("--filial", options->filial,
                      "Server: branch number of the home directory to export");
  command->callback([options] {
    TCommandLog log("export", LoggingLevelOf(options->profile));
    log.Run([&] { RunExport(*options, log); });
  });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
