/*
 * Runs one exchange or one correction comparison for a profile and prints a JSON summary of it.
 * The option combination is checked first, before the configuration is loaded or the runner is
 * built. A TExchangeRunner is then built on the chosen profile with the automatic merge rule, and
 * it is given a callback that saves the configuration file. The runner's failure class decides
 * both the summary's ExitCode and the process exit code. In the callback, the exit code starts at
 * kUnclassifiedExitCode and is replaced only when RunExchangeCommand returns.
 */
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/command_log.h"
#include "cli/command_registry.h"
#include "cli/json_report.h"
#include "crypto/authority_key.h"
#include "db/sql/conversions.h"
#include "exchange/automatic_merge.h"
#include "exchange/exchange_runner.h"
#include "persist/config_file.h"
#include "platform/exception.h"

namespace Quillomar::Cli {
namespace {

struct TExchangeOptions {
  TLogProfileOptions profile;
  bool correction = false;
  std::string from;
  std::string to;
  bool autoMerge = false;
};

// Exit code of a failure the runner does not classify (a key, a file, the
// database), as for every other command.
constexpr int kUnclassifiedExitCode = 1;

// ExitCode repeats the process exit code, so a script reading stdout alone can tell the failure
// class.
nlohmann::ordered_json Summary(const TExchangeResult& result) {
  nlohmann::ordered_json report;
  report["Failure"] = std::string(ExchangeFailureName(result.Failure));
  report["Message"] = result.Message;
  report["Cycles"] = result.Cycles;
  report["ResponsesProcessed"] = result.Counts.Processed;
  report["ExportsSent"] = result.Counts.Sent;
  report["ExportMade"] = result.Counts.ExportMade;
  report["ExitCode"] = ExchangeExitCode(result.Failure);
  return report;
}

int RunExchangeCommand(const TExchangeOptions& options, TCommandLog& log) {
  // All three option rules are checked before any configuration is read, so a refused combination
  // leaves stdout empty, as the test checks.
  if (options.correction && !options.autoMerge)
    throw Exception(
        "A correction comparison started here is merged without a window: add --auto-merge to "
        "let the automatic rule merge it, or start it from the desktop program");
  if (options.correction && (options.from.empty() || options.to.empty()))
    throw Exception("A correction comparison needs its period: --from and --to");
  // Example: --from given without --correction is rejected here, even though it would be ignored
  // otherwise.
  if (!options.correction && (!options.from.empty() || !options.to.empty() || options.autoMerge))
    throw Exception("--from, --to and --auto-merge belong to --correction");

  const std::string file = ConfigFileOf(options.profile);
  TAppConfig config;
  LoadConfiguration(config, file);
  TProfile& profile = ChooseProfile(config, options.profile.profile, file);
  // The warning goes to stderr, so stdout holds only the JSON summary.
  if (BuiltInAuthorityIsTestKey()) std::cerr << "quillomar: " << kTestAuthorityWarning << "\n";

  // The runner keeps a pointer to a profile inside config, and the save callback captures config
  // and file by reference; both must outlive the runner, which they do within this function.
  TExchangeRunner runner(&profile, [&] { SaveConfiguration(config, file); });
  runner.Events.OnLog = log.Sink().LogEvent();
  // Without a window, only the automatic rule merges.
  runner.Merge = MergeAutomatically;

  TExchangeResult result;
  if (options.correction) {
    // The period is the site's local time, as the automatic one is.
    result =
        runner.CorrectionCompare(ParseDateTimeText(options.from), ParseDateTimeText(options.to));
  } else {
    result = runner.RunExchange();
  }
  // A failure is logged at CRITICAL, but the summary is still printed and the mapped code returned
  // rather than thrown.
  if (result.Failure != TExchangeFailure::NONE)
    log.Message(TLoggingLevel::CRITICAL,
                std::string(ExchangeFailureName(result.Failure)) + " failure: " + result.Message);
  PrintReport(Summary(result));
  return ExchangeExitCode(result.Failure);
}

void Install(CLI::App& app) {
  auto options = std::make_shared<TExchangeOptions>();
  CLI::App* command = app.add_subcommand(
      "exchange",
      "Run one exchange of the profile, or a correction comparison, and print a summary. Exit "
      "codes: 0 done, 3 replication failure, 4 communication failure, 5 configuration "
      "failure, 6 integrity failure, 7 database settings, 8 no profile, 9 an exchange already in "
      "progress, 1 any other failure");
  AddLogProfileOptions(command, options->profile);
  command->add_flag("--correction", options->correction,
                    "Client: a correction comparison over --from..--to instead of an exchange");
  command->add_option("--from", options->from,
                      "Start of the correction period (YYYY-MM-DD[ HH:MM[:SS]], local time)");
  command->add_option("--to", options->to, "End of the correction period, in the same form");
  command->add_flag("--auto-merge", options->autoMerge,
                    "Let the automatic rule merge the correction comparison's answer");
  command->callback([options] {
    TCommandLog log("exchange", LoggingLevelOf(options->profile));
    int code = kUnclassifiedExitCode;
    log.Run([&] { code = RunExchangeCommand(*options, log); });
    // A non-zero code, whether from the runner or left unclassified, becomes the process exit
    // code; zero returns normally.
    if (code != 0) throw CLI::RuntimeError(code);
  });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
