/*
 * Runs the exchange command against a client configuration made by "config init". The first test
 * checks that a correction without --auto-merge is refused with exit 1 and empty stdout. The
 * second test swaps in different Database elements and checks that the exit code matches the
 * summary's Failure and ExitCode.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"

namespace Quillomar::Cli {
namespace {

TEST(ExchangeCommand, AnOperatorsCorrectionWithoutAutomaticMergeIsRefusedBeforeAnythingIsSent) {
  TTestFolder folder;
  std::string file = folder.File("client.xml");
  ASSERT_EQ(RunCli("config init --config " + file + " --profile Main --role client").exitCode, 0);
  TCommandResult result =
      RunCli("exchange --config " + file + " --correction --from 2024-01-01 --to 2024-02-01");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("add --auto-merge"), std::string::npos) << result.err;
  EXPECT_TRUE(result.out.empty()) << result.out;
}

TEST(ExchangeCommand, AFailureClassIsTheExitCodeAndTheSummarySaysWhichOne) {
  TTestFolder folder;
  std::string file = folder.File("client.xml");
  ASSERT_EQ(RunCli("config init --config " + file + " --profile Main --role client").exitCode, 0);
  // A client without its settings stops before any transfer, as a
  // configuration failure; with no database it does not get that far.
  struct TCase {
    std::string database;
    int exitCode;
    std::string failure;
  };
  std::string xml = ReadWholeFile(file);
  // No SID maps to exit 7 (DatabaseSettings); a SID pointing at a sqlite file never created maps
  // to exit 5 (Configuration).
  for (const TCase& c : std::vector<TCase>{
           {"<Database Protocol=\"LIBRARY\" />", 7, "DatabaseSettings"},
           {"<Database Protocol=\"LIBRARY\" SID=\"sqlite:" + folder.File("none.db") + "\" />", 5,
            "Configuration"}}) {
    // Each case edits a fresh copy of the generated XML, so the cases do not depend on each other.
    std::string edited = xml;
    size_t at = edited.find("<Database Protocol=\"LIBRARY\" />");
    ASSERT_NE(at, std::string::npos) << edited;
    edited.replace(at, std::string("<Database Protocol=\"LIBRARY\" />").size(), c.database);
    WriteWholeFile(file, edited, 0600);
    TCommandResult result = RunCli("exchange --config " + file);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // Parses without exceptions, so non-JSON output fails the assertion and is printed.
    nlohmann::json summary = nlohmann::json::parse(result.out, nullptr, false);
    ASSERT_FALSE(summary.is_discarded()) << result.out;
    EXPECT_EQ(summary["Failure"], c.failure);
    EXPECT_EQ(summary["ExitCode"], c.exitCode);
  }
}

}  // namespace
}  // namespace Quillomar::Cli
