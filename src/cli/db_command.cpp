#include <optional>

#include <nlohmann/json.hpp>

#include "cli/command_log.h"
#include "cli/command_registry.h"
#include "cli/connection_options.h"
#include "cli/job_output.h"
#include "cli/json_report.h"
#include "db/dmodule.h"
#include "db/sample_deployment.h"
#include "db/site_schema.h"
#include "db/sql/connect_id.h"
#include "db/sql/conversions.h"
#include "db/sql/password_mask.h"
#include "db/sql/session.h"
#include "db/sql/statement.h"
#include "platform/exception.h"
#include "platform/files.h"

namespace Quillomar::Cli {
namespace {

struct TDbOptions {
  TConnectionOptions connection;
  std::optional<int64_t> emitent;
  std::optional<int64_t> filial;
  std::optional<std::string> version;
  bool create = false;
  bool withSample = false;
  bool incoming = false;
  TLogProfileOptions log;
};

uint16_t SiteNumber(const std::optional<int64_t>& value, const char* option) {
  if (!value) throw Exception(std::string("The option ") + option + " is required");
  if (*value < 0 || *value > 65535)
    throw Exception(std::string("The value ") + std::to_string(*value) + " of " + option +
                    " is outside 0 to 65535");
  return static_cast<uint16_t>(*value);
}

void Init(const TDbOptions& options, TCommandLog& log) {
  uint16_t emitent = SiteNumber(options.emitent, "--emitent");
  uint16_t filial = SiteNumber(options.filial, "--filial");
  const std::string siteNumbers =
      "issuer " + std::to_string(emitent) + ", branch " + std::to_string(filial);
  log.Message(TLoggingLevel::INFO, "Installing the site schema of " + siteNumbers + " in " +
                                       MaskPasswords(options.connection.sid));
  TConnectTarget target = ParseConnectIdentifier(options.connection.sid);
  if (target.Backend == TDbBackend::SQLITE && !SQLiteFileExists(target.Location)) {
    if (!options.create)
      throw Exception("The SQLite database file \"" + target.Location + "\" of \"" +
                      MaskPasswords(options.connection.sid) +
                      "\" does not exist; add --create to make a new database there");
    CreateSQLiteDatabase(options.connection.sid);
  }
  TDbSession session;
  Connect(session, options.connection, "quillomar db");
  {
    TDbTransaction transaction(session);
    InstallSiteSchema(session, emitent, filial, options.version);
    if (options.withSample) InstallSampleDeployment(session);
    transaction.Commit();
  }
  log.Message(TLoggingLevel::INFO,
              "Installed the site schema of " + siteNumbers + " in " + session.DisplayName());
  if (options.withSample)
    log.Message(TLoggingLevel::INFO,
                "Installed the reference deployment's sample tables in " + session.DisplayName());
  TDbQuery site(session,
                "SELECT emitent_id, filial_id, client_version, server_version FROM qm_site");
  if (!site.OpenFirst()) throw Exception("The site numbers were not recorded");
  nlohmann::ordered_json report;
  report["SID"] = session.DisplayName();
  report["Backend"] = std::string(session.Dialect().Name());
  report["EmitentID"] = site.AsInteger(0);
  report["FilialID"] = site.AsInteger(1);
  report["ClientVersion"] = site.AsText(2);
  report["ServerVersion"] = site.AsText(3);
  report["Sample"] = options.withSample;
  site.Close();
  session.Rollback();
  PrintReport(report);
}

void Registry(const TDbOptions& options) {
  if (options.emitent.has_value() != options.filial.has_value())
    throw Exception("Give both --emitent and --filial, or neither");
  std::optional<std::pair<uint32_t, uint32_t>> site;
  if (options.emitent)
    site = std::make_pair(SiteNumber(options.emitent, "--emitent"),
                          SiteNumber(options.filial, "--filial"));
  TDbSession session;
  Connect(session, options.connection, "quillomar db");
  TExportFileList list;
  ReadRegistry(session, options.incoming, site, list);
  session.Rollback();
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const TExportFile& e : list) {
    nlohmann::ordered_json row;
    row["ExportID"] = e.ExportID;
    row["ChangeID"] = e.ChangeID;
    row["EmitentID"] = e.EmitentID;
    row["FilialID"] = e.FilialID;
    row["ExportDate"] = DateText(e.ExportDate);
    row["Type"] = std::string(EnumName(e.Type));
    row["Status"] = std::string(EnumName(e.Status));
    row["PrevExportID"] = e.PrevExportID;
    row["FilterDateFrom"] = DateText(e.FilterDateFrom);
    row["FilterDateTo"] = DateText(e.FilterDateTo);
    row["GMTBias"] = e.GMTBias;
    rows.push_back(row);
  }
  PrintReport(rows);
}

void Install(CLI::App& app) {
  auto options = std::make_shared<TDbOptions>();
  CLI::App* db =
      app.add_subcommand("db", "Install the site's database schema and show its export registries");
  db->require_subcommand(1);

  CLI::App* init = db->add_subcommand(
      "init", "Install the schema (again, harmlessly) and record the site numbers");
  AddConnectionOptions(init, options->connection);
  init->add_option("--emitent", options->emitent, "The site's issuer number (0-65535)")->required();
  init->add_option("--filial", options->filial, "The site's branch number (0-65535)")->required();
  init->add_option("--version", options->version,
                   "Database version text (digits and dots) for both sides");
  init->add_flag("--create", options->create,
                 "Create the SQLite database file when it does not exist");
  init->add_flag("--with-sample", options->withSample,
                 "Also install the reference deployment's business tables, their change "
                 "capture and sample rows");
  AddLogProfileOptions(init, options->log);
  init->callback([options] {
    TCommandLog log("db init", LoggingLevelOf(options->log));
    log.Run([&] { Init(*options, log); });
  });

  CLI::App* registry =
      db->add_subcommand("registry", "Print the outgoing (or incoming) export registry as JSON");
  AddConnectionOptions(registry, options->connection);
  registry->add_flag("--incoming", options->incoming, "The registry of received exports");
  registry->add_option("--emitent", options->emitent, "Only the exports of this issuer number");
  registry->add_option("--filial", options->filial, "Only the exports of this branch number");
  registry->callback([options] { Registry(*options); });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
