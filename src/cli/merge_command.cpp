// quillomar merge [--config F] [--profile P] FIRST SECOND (--auto | --all):
// the merge window without a window. Compares the two exports, chooses the
// differences (--auto: the automatic rule; --all: every difference of every
// listed table), applies the second export's fixed tables as the merge does,
// writes the diff export into the home directory's WorkFolder and prints its
// descriptor.

#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/command_log.h"
#include "cli/command_registry.h"
#include "cli/json_report.h"
#include "compare/merge_model.h"
#include "container/export_reader.h"
#include "crypto/authority_key.h"
#include "crypto/crypto.h"
#include "db/dmodule.h"
#include "db/sql/session.h"
#include "exchange/messages/verified_meta.h"
#include "persist/config_file.h"
#include "persist/enum_names.h"
#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar::Cli {
namespace {

// Filled by CLI11 while parsing; --auto and --all are separate flags so that RunMerge can refuse
// both or neither.
struct TMergeOptions {
  TLogProfileOptions profile;
  std::string first;
  std::string second;
  bool automatic = false;
  bool all = false;
};

// A client merges for its home directory; a server for the site whose
// exports they are.
void SetSite(TExportFile& descriptor, const TProfile& profile, const std::string& first) {
  if (profile.Replication.Role == TReplicationRole::CLIENT) {
    descriptor.EmitentID = profile.Replication.HomeDir.EmitentID;
    descriptor.FilialID = profile.Replication.HomeDir.FilialID;
    return;
  }
  TExportReader reader;
  reader.Open(first);
  descriptor.EmitentID = reader.FileHeader().EmitentID;
  descriptor.FilialID = reader.FileHeader().FilialID;
}

// Chosen records of each table by what the diff export does with them.
nlohmann::ordered_json TablesJson(const TMergeModel& model) {
  nlohmann::ordered_json tables = nlohmann::ordered_json::array();
  for (size_t t = 0; t < model.Result().size(); ++t) {
    // Indexed by record state, and only checked records count; states other than the three
    // reported are counted but not shown. Because the diff brings the second export in line with
    // the first, a record found only in the first is an insert and one found only in the second is
    // a deletion.
    uint64_t counts[5] = {};
    for (const TVisualRecord& record : model.Result()[t])
      if (record.Checked) ++counts[record.State];
    nlohmann::ordered_json table;
    table["TableName"] = model.First().Reader().TableNames(t).Name;
    table["Inserted"] = counts[TVisualRecord::ONLY_FIRST];
    table["Updated"] = counts[TVisualRecord::DIFFERENT];
    table["Deleted"] = counts[TVisualRecord::ONLY_SECOND];
    tables.push_back(std::move(table));
  }
  return tables;
}

void RunMerge(const TMergeOptions& options, TCommandLog& log) {
  // Equal flags mean both or neither was given, so "merge A B" and "merge A B --auto --all" both
  // stop here.
  if (options.automatic == options.all) throw Exception("Give either --auto or --all");
  const std::string file = ConfigFileOf(options.profile);
  TAppConfig config;
  LoadConfiguration(config, file);
  TProfile& profile = ChooseProfile(config, options.profile.profile, file);

  // The warning goes to stderr, so stdout carries only the JSON report.
  if (BuiltInAuthorityIsTestKey()) std::cerr << "quillomar: " << kTestAuthorityWarning << "\n";
  TCryptoProvider provider;
  TPublicKey authorityKey(provider);
  LoadBuiltInAuthorityKey(authorityKey);

  TExportFile descriptor;
  descriptor.Type = TExportType::CORRECTION_MERGE;
  SetSite(descriptor, profile, options.first);
  {
    TDbSession session;
    session.Connect(profile.Database.User, profile.Database.UsablePassword(), profile.Database.SID);
    descriptor.ExportID = TDM().GetNewExportID(session);
    session.Commit();
  }

  TMergeModel model(profile);
  model.OnLog = log.Sink().LogEvent();
  // Every meta configuration the model loads is checked against the built-in authority key; the
  // lambda holds provider and authorityKey by reference, and both outlive the model because they
  // are declared before it.
  model.MetaLoader = [&](TMetaConfig& meta, std::string_view content, const std::string& name) {
    LoadVerifiedMetaConfig(meta, content, name, provider, authorityKey);
  };
  log.Message(TLoggingLevel::INFO, "Merging \"" + options.first + "\" with \"" + options.second +
                                       "\" into export " + descriptor.ExportID);
  if (options.automatic) {
    // With --auto the model's automatic rule chooses the records and merges them in one call.
    model.Execute(options.first, options.second, true, false, descriptor);
  } else {
    // With --all both exports are opened, every table is checked and every shown record of each
    // listed table is selected before merging; a refused merge throws its reason.
    model.Open(options.first, options.second, descriptor);
    model.CheckAllTables();
    for (uint32_t table : model.ListedTables()) model.SelectAllShown(table);
    std::string refusal;
    if (!model.Merge(&refusal)) throw Exception(refusal);
  }
  // The diff export lies in the WorkFolder of the home directory that MergeHomeDir picks for this
  // descriptor, under the descriptor's data file name.
  std::string dataFile =
      JoinPath(MergeHomeDir(profile, descriptor).WorkFolder(), descriptor.DataFileName());
  log.Message(TLoggingLevel::INFO, "Diff export written to \"" + dataFile + "\"");

  nlohmann::ordered_json report;
  report["ExportID"] = descriptor.ExportID;
  report["EmitentID"] = descriptor.EmitentID;
  report["FilialID"] = descriptor.FilialID;
  report["Type"] = std::string(EnumName(descriptor.Type));
  report["PrevExportID"] = descriptor.PrevExportID;
  report["DataFile"] = dataFile;
  // True when the model ran the fixed tables at least once.
  report["FixedTablesApplied"] = model.FixedTableRuns() > 0;
  report["Tables"] = TablesJson(model);
  PrintReport(report);
}

void Install(CLI::App& app) {
  auto options = std::make_shared<TMergeOptions>();
  CLI::App* command = app.add_subcommand(
      "merge",
      "Merge two exports of one site without a window: write the diff export that brings the "
      "second export's data in line with the first, and print its descriptor");
  AddLogProfileOptions(command, options->profile);
  command->add_option("FIRST", options->first, "The export whose data is kept")->required();
  command->add_option("SECOND", options->second, "The export whose data is corrected")->required();
  command->add_flag("--auto", options->automatic,
                    "Choose by the automatic rule: every difference, but no deletion from a "
                    "protected table");
  command->add_flag("--all", options->all, "Choose every difference of every listed table");
  command->callback([options] {
    // Each invocation gets a fresh log at the level the profile options give.
    TCommandLog log("merge", LoggingLevelOf(options->profile));
    log.Run([&] { RunMerge(*options, log); });
  });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
