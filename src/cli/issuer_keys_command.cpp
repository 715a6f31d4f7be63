/*
 * Adds the issuer-keys subcommand with three subcommands. init-kek makes the KEK file in the
 * program folder. add loads that KEK, connects, and stores a new random issuer key under --id.
 * generate computes and stores a site's codes in the database. Each subcommand prints a JSON
 * report, and generate also fails the command on any nonzero result. Exactly one subcommand is
 * required per run, so add and generate can share one options struct.
 */
#include <limits>
#include <optional>

#include "cli/command_registry.h"
#include "cli/connection_options.h"
#include "cli/json_report.h"
#include "db/sql/session.h"
#include "keys/code_generation.h"
#include "keys/issuer_keys.h"
#include "keys/kek.h"
#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar::Cli {
namespace {

struct TIssuerKeyOptions {
  TConnectionOptions connection;
  int64_t id = 0;
  int64_t emitent = 0;
  int64_t filial = 0;
};

// Accepts 0 to 65535 for --emitent and --filial; a value of 70000 or -1 throws with the option
// named.
uint32_t SiteNumber(int64_t value, const char* option) {
  if (value < 0 || value > 65535)
    throw Exception(std::string("The value ") + std::to_string(value) + " of " + option +
                    " is outside 0 to 65535");
  return static_cast<uint32_t>(value);
}

void InitKek() {
  PrintReport({{"KekFile", CreateKekFile(ProgramFolder())}});
}

void Add(const TIssuerKeyOptions& options) {
  // The option is read as a 64-bit value, so the signed 32-bit range is checked before the
  // narrowing cast below.
  if (options.id < std::numeric_limits<int32_t>::min() ||
      options.id > std::numeric_limits<int32_t>::max())
    throw Exception("The issuer key id " + std::to_string(options.id) +
                    " is outside the signed 32-bit range");
  const std::string folder = ProgramFolder();
  TKeyResult loaded = LoadKek(folder);
  // If the KEK does not load, add fails before connecting to the database, naming the KEK path and
  // the result text.
  if (loaded != TKeyResult::SUCCESS)
    throw Exception("Cannot load the KEK file \"" + KekFilePath(folder) +
                    "\": " + ResultText(static_cast<int>(loaded)));
  TDbSession session;
  Connect(session, options.connection, "quillomar issuer-keys add");
  std::string kcv;
  // NewIssuerKeyText fills kcv before AddIssuerKey runs, so the report below shows the new key's
  // check value.
  AddIssuerKey(session, static_cast<int32_t>(options.id), NewIssuerKeyText(kcv));
  PrintReport({{"KeyID", options.id}, {"KCV", kcv}});
}

void Generate(const TIssuerKeyOptions& options) {
  uint32_t emitent = SiteNumber(options.emitent, "--emitent");
  uint32_t filial = SiteNumber(options.filial, "--filial");
  TDbSession session;
  Connect(session, options.connection, "quillomar issuer-keys generate");
  int result = GenerateCodes(session, emitent, filial);
  PrintReport({{"EmitentID", emitent},
               {"FilialID", filial},
               {"Result", result},
               {"ResultText", ResultText(result)}});
  // The report is printed first, so the result is shown even when the command then fails.
  if (result != 0) throw Exception(ResultText(result));
}

void Install(CLI::App& app) {
  auto options = std::make_shared<TIssuerKeyOptions>();
  CLI::App* keys = app.add_subcommand(
      "issuer-keys", "Make the KEK file, add issuer keys and generate the codes of a site");
  keys->require_subcommand(1);

  CLI::App* initKek =
      keys->add_subcommand("init-kek",
                           "Make the KEK file in the program's folder, bound to this machine; an "
                           "existing one is never overwritten");
  initKek->callback([] { InitKek(); });

  CLI::App* add = keys->add_subcommand(
      "add", "Add a random issuer key, encrypted under the KEK, with its key check value");
  AddConnectionOptions(add, options->connection);
  add->add_option("--id", options->id, "The issuer key id (signed 32-bit)")->required();
  add->callback([options] { Add(*options); });

  CLI::App* generate = keys->add_subcommand(
      "generate", "Compute and store the codes of a site's records; exits 0 only for result 0");
  AddConnectionOptions(generate, options->connection);
  generate->add_option("--emitent", options->emitent, "The site's issuer number (0-65535)")
      ->required();
  generate->add_option("--filial", options->filial, "The site's branch number (0-65535)")
      ->required();
  generate->callback([options] { Generate(*options); });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
