/*
 * Adds the import subcommand, which applies one export file to a profile's database. RunImport
 * loads the configuration and profile, verifies the signed meta file against the built-in
 * authority key and picks the meta section. It reads the file's header to build the export
 * descriptor and find the home directory. It copies the file into that directory's inbox under the
 * export's name, runs TImporter, and prints the incoming registry entry the import recorded as
 * JSON. All of this runs within a TCommandLog, which also receives the importer's log events.
 */
#include <filesystem>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/command_log.h"
#include "cli/command_registry.h"
#include "cli/job_output.h"
#include "cli/json_report.h"
#include "container/export_reader.h"
#include "crypto/authority_key.h"
#include "crypto/crypto.h"
#include "db/dmodule.h"
#include "db/sql/conversions.h"
#include "exchange/messages/verified_meta.h"
#include "jobs/importer.h"
#include "persist/config_file.h"
#include "persist/enum_names.h"
#include "platform/env.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/guid.h"
#include "platform/paths.h"

namespace Quillomar::Cli {
namespace {

struct TImportOptions {
  TLogProfileOptions profile;
  std::string file;
  std::string section;
  std::string meta;
};

// A client has its one home directory; a server the one of the site that
// made the file.
const THomeDirConfig& ChooseHomeDir(const TProfile& profile, const TFileHeader& header,
                                    const std::string& file) {
  if (profile.Replication.Role == TReplicationRole::CLIENT) return profile.Replication.HomeDir;
  // A server needs both the issuer and the branch to match; otherwise it throws, naming the file.
  for (const THomeDirConfig& homeDir : profile.Replication.HomeDirs)
    if (homeDir.EmitentID == header.EmitentID && homeDir.FilialID == header.FilialID)
      return homeDir;
  throw Exception("Profile \"" + profile.ProfileName + "\" has no home directory of issuer " +
                  std::to_string(header.EmitentID) + ", branch " + std::to_string(header.FilialID) +
                  ", which made \"" + file + "\"");
}

void RunImport(const TImportOptions& options, TCommandLog& log) {
  const std::string configFile = ConfigFileOf(options.profile);
  TAppConfig config;
  LoadConfiguration(config, configFile);
  TProfile& profile = ChooseProfile(config, options.profile.profile, configFile);
  bool client = profile.Replication.Role == TReplicationRole::CLIENT;

  // The meta file comes from --meta, else from the profile's MetaFile, else from the client meta
  // file path.
  std::string metaPath = options.meta;
  if (metaPath.empty()) metaPath = profile.Replication.MetaFile;
  if (metaPath.empty()) metaPath = ClientMetaFilePath();
  // The warning goes to stderr so that stdout holds only the JSON report.
  if (BuiltInAuthorityIsTestKey()) std::cerr << "quillomar: " << kTestAuthorityWarning << "\n";
  TCryptoProvider provider;
  TPublicKey authorityKey(provider);
  LoadBuiltInAuthorityKey(authorityKey);
  TMetaConfig meta;
  LoadVerifiedMetaConfig(meta, ReadWholeFile(metaPath), metaPath, provider, authorityKey);
  // A client applies the server's exports, a server its clients'.
  std::string section =
      options.section.empty() ? (client ? "ServerDiff" : "ClientDiff") : options.section;
  const TExportParams& params = ChooseSection(meta, section);

  // The descriptor comes from the file's header.
  TFileHeader header;
  {
    // The reader's scope ends here, before the file is copied and imported.
    TExportReader reader(TCodePage(meta.EffectiveCodePage()));
    reader.Open(options.file);
    header = reader.FileHeader();
  }
  const THomeDirConfig& homeDir = ChooseHomeDir(profile, header, options.file);
  TExportFile descriptor;
  descriptor.ExportID = ExportIDFromBytes(header.ExportID);
  descriptor.PrevExportID =
      header.PrevExportID == TGUID{} ? std::string() : ExportIDFromBytes(header.PrevExportID);
  descriptor.EmitentID = header.EmitentID;
  descriptor.FilialID = header.FilialID;
  // Only the section name sets the type: ServerDiff or ClientDiff gives INCREMENTAL, and
  // ClientFull or ServerFull gives FULL.
  descriptor.Type = section.ends_with("Diff") ? TExportType::INCREMENTAL : TExportType::FULL;
  descriptor.ExportDate = CurrentExportDate();

  // The importer reads the file from the inbox under its export's name.
  std::string inboxPath = JoinPath(homeDir.InboxFolder(), descriptor.DataFileName());
  // The inbox is created on first use.
  if (!DirectoryExists(homeDir.InboxFolder())) ForceDirectories(homeDir.InboxFolder());
  std::error_code same;
  // A file already at its inbox path is not copied onto itself. If equivalent reports an error,
  // such as a missing inbox file, it returns false and the file is copied.
  if (!std::filesystem::equivalent(options.file, inboxPath, same)) {
    CopyFile(options.file, inboxPath, 0644);
    log.Message(TLoggingLevel::INFO, "Copied \"" + options.file + "\" to \"" + inboxPath + "\"");
  }

  TImporter importer(profile);
  importer.CodePage = meta.EffectiveCodePage();
  importer.Events.OnLog = log.Sink().LogEvent();
  TProgressLines progress;
  progress.Bind(importer);
  std::string version;
  // Only a client passes its database version to the importer; a server passes an empty string.
  // The commit ends the transaction opened to read the version.
  if (client) {
    importer.ConnectSession();
    TDM dm;
    version = dm.GetDatabaseVersion(importer.Session());
    importer.Session().Commit();
  }
  log.Message(TLoggingLevel::INFO, "Importing export " + descriptor.ExportID + " with " + section);
  importer.Import(descriptor, homeDir, version, params);
  log.Message(TLoggingLevel::INFO, "Export " + descriptor.ExportID + " imported");

  TDM dm;
  TExportFile recorded;
  // Reads back what the importer recorded, so the report shows the registry's values rather than
  // the descriptor's; a missing entry is an error.
  if (!dm.FindReceivedExport(importer.Session(), descriptor.ExportID, recorded))
    throw Exception("The export " + descriptor.ExportID + " is not in the incoming registry");
  // Ends the lookup's transaction before the report is printed.
  importer.Session().Commit();
  nlohmann::ordered_json report;
  report["ExportID"] = recorded.ExportID;
  report["ChangeID"] = recorded.ChangeID;
  report["EmitentID"] = recorded.EmitentID;
  report["FilialID"] = recorded.FilialID;
  report["ExportDate"] = DateText(recorded.ExportDate);
  report["Type"] = std::string(EnumName(recorded.Type));
  report["Status"] = std::string(EnumName(recorded.Status));
  report["PrevExportID"] = recorded.PrevExportID;
  report["FilterDateFrom"] = DateText(recorded.FilterDateFrom);
  report["FilterDateTo"] = DateText(recorded.FilterDateTo);
  report["GMTBias"] = recorded.GMTBias;
  // DataFile is the inbox copy, not the path given on the command line.
  report["DataFile"] = inboxPath;
  PrintReport(report);
}

void Install(CLI::App& app) {
  // The options are shared with the callback so that the fields CLI11 fills outlive Install.
  auto options = std::make_shared<TImportOptions>();
  CLI::App* command = app.add_subcommand(
      "import",
      "Apply one export file to the profile's database and print its incoming registry entry");
  AddLogProfileOptions(command, options->profile);
  command->add_option("FILE", options->file, "The export file")->required();
  command->add_option("--section", options->section,
                      "Tables of the meta configuration whose pre- and post-import SQL and "
                      "NoDelete apply: ClientFull, ClientDiff, ServerFull or ServerDiff (default: "
                      "ServerDiff on a client, ClientDiff on a server)");
  command->add_option("--meta", options->meta,
                      "Signed meta file (default: the profile's MetaFile, else the client's meta "
                      "file beside the program)");
  command->callback([options] {
    TCommandLog log("import", LoggingLevelOf(options->profile));
    // RunImport gets this same log, so its own messages and the importer's events go to one place.
    log.Run([&] { RunImport(*options, log); });
  });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
