// The exchange runner driving a client through real cycles: FTP failover,
// the automatic correction of a site that has just become current, the
// second run when the server asks for a correction, and the failure classes.

#include "exchange/exchange_runner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "exchange/exchange_cycle_fixture_for_tests.h"
#include "platform/local_time.h"

namespace Quillomar {
namespace {

using Testing::FilesEndingIn;

class ExchangeRunner : public Testing::TExchangeCycleTest<Testing::TSQLiteTestDatabase> {
 protected:
  // A runner of the client's profile that notes the sites' marks each time
  // it saves the profile.
  std::unique_ptr<TExchangeRunner> ClientRunner() {
    auto runner = std::make_unique<TExchangeRunner>(&Sites().Client,
                                                    [this] { SavedMarks.push_back(Marks()); });
    runner->Events.OnLog = Sites().CollectLog();
    runner->Merge = MergeAutomatically;
    return runner;
  }

  // The IsCurrentServer of each FTP site of the client, in list order.
  std::string Marks() {
    std::string marks;
    for (const TFTPSiteConfig& site : Sites().Client.FTPSites)
      marks += (marks.empty() ? "" : " ") + std::to_string(site.IsCurrentServer);
    return marks;
  }

  // The last export is an automatic correction comparison over the period
  // from 32 days before now to 5 days after.
  void ExpectAutomaticComparisonOfThisMonth() {
    auto last = LastClientExport();
    EXPECT_EQ(last.Type, TExportType::CORRECTION_COMPARE_AUTO);
    EXPECT_EQ(last.Status, TExportStatus::SENT);
    double now = NowLocal();
    EXPECT_NEAR(last.FilterDateFrom, now - 32, 0.01);
    EXPECT_NEAR(last.FilterDateTo, now + 5, 0.01);
  }

  std::vector<std::string> SavedMarks;
};

// The current site refuses connections: each run is a communication failure
// until the failover makes the next site current, whose first run is an
// automatic correction comparison that marks it current for good. A tick
// during a run does nothing.
TEST_F(ExchangeRunner, AnUnreachableSiteFailsUntilTheNextSiteTakesOverWithACorrection) {
  auto& sites = Sites();
  Testing::TRefusingPort refusing;
  TFTPSiteConfig& second = sites.Client.FTPSites.Add();
  second.Assign(sites.Client.FTPSites[0]);
  second.IsCurrentServer = 0;
  sites.Client.FTPSites[0].Host = Testing::TRefusingPort::kHost;
  sites.Client.FTPSites[0].Port = refusing.Port();
  sites.Client.FTPTryCount = 1;
  sites.Client.FTPTryInterval = 0;
  auto runner = ClientRunner();
  std::optional<TExchangeResult> tick;
  runner->Events.OnLog = [&, collect = sites.CollectLog()](
                             TWorker& worker, TLoggingLevel level, const std::string& source,
                             const std::string& text, const THomeDirConfig* homeDir) {
    collect(worker, level, source, text, homeDir);
    if (!tick) tick = runner->RunExchange();
  };

  TExchangeResult result = runner->RunExchange();
  EXPECT_EQ(result.Failure, TExchangeFailure::COMMUNICATION);
  EXPECT_EQ(ExchangeExitCode(result.Failure), 4);
  EXPECT_EQ(ExchangeFailureName(result.Failure), "Communication");
  std::string refusingSite = "FTP site 127.0.0.1:" + std::to_string(refusing.Port()) + " failed";
  EXPECT_NE(result.Message.find(refusingSite), std::string::npos) << result.Message;
  EXPECT_EQ(result.Cycles, std::vector<int>{1});
  EXPECT_EQ(sites.Client.FTPAttempts(), 1);
  ASSERT_TRUE(tick.has_value());
  EXPECT_EQ(tick->Failure, TExchangeFailure::ALREADY_RUNNING);
  EXPECT_EQ(tick->Message, "An exchange is in progress");
  EXPECT_TRUE(tick->Cycles.empty());
  EXPECT_FALSE(runner->InProgress());

  result = runner->RunExchange();  // the attempts are spent: the next site
  EXPECT_EQ(result.Failure, TExchangeFailure::NONE) << result.Message;
  EXPECT_EQ(result.Cycles, std::vector<int>{4});
  EXPECT_EQ(result.Counts.Sent, 1);
  EXPECT_EQ(Marks(), "0 2");
  ExpectAutomaticComparisonOfThisMonth();
  EXPECT_EQ(FilesEndingIn(sites.ServerSideHome().InboxFolder(), ".req").size(), 1u);
  sites.Client.FTPTryCount = 10;  // no further failover in this test

  result = runner->RunExchange();  // the comparison is not answered yet
  EXPECT_EQ(result.Failure, TExchangeFailure::REPLICATION);
  EXPECT_EQ(ExchangeExitCode(result.Failure), 3);
  EXPECT_EQ(result.Message, "The answer to the automatic correction comparison " +
                                LastClientExport().ExportID + " is awaited");

  sites.RunServer();
  result = runner->RunExchange();  // merged, and the merge sent
  EXPECT_EQ(result.Failure, TExchangeFailure::NONE) << result.Message;
  EXPECT_EQ(result.Cycles, std::vector<int>{1});
  EXPECT_EQ(result.Counts.Processed, 1);
  EXPECT_EQ(result.Counts.Sent, 1);
  EXPECT_EQ(LastClientExport().Type, TExportType::CORRECTION_MERGE);
  EXPECT_EQ(sites.Client.FTPAttempts(), 0) << "a processed response resets the attempts";
  // Saved before every run, and after every run that did not fail.
  EXPECT_EQ(SavedMarks, (std::vector<std::string>{"2 0", "2 0", "0 2", "0 2", "0 2", "0 2"}));
}

// When the server answers that the chain is broken, the same exchange runs
// an automatic correction comparison at once, and the runs after it repair
// the chain.
TEST_F(ExchangeRunner, AServerAskingForACorrectionGetsItInTheSameExchange) {
  auto& sites = Sites();
  sites.RunClient(TClientCycleMode::AUTOMATIC_CORRECTION);
  sites.RunServer();
  sites.RunClient();  // merged, and the merge sent
  ASSERT_EQ(LastClientExport().Type, TExportType::CORRECTION_MERGE);
  // The server loses its record of the comparison: the merge no longer
  // follows the last export it received.
  sites.ChangeServer("DELETE FROM qm_received_registry");
  // A change the broken export would have carried; the correction's period
  // holds it.
  sites.ChangeClient(
      "INSERT INTO \"T_PAYMENT\" VALUES (61, 2, 7.25, datetime('now'), 'In the period', NULL)");
  sites.RunServer();
  ASSERT_EQ(FilesEndingIn(sites.ServerSideHome().ErrorFolder(), ".req").size(), 1u);

  auto runner = ClientRunner();
  TExchangeResult result = runner->RunExchange();
  EXPECT_EQ(result.Failure, TExchangeFailure::NONE) << result.Message;
  EXPECT_EQ(result.Cycles, (std::vector<int>{1, 4}));
  EXPECT_EQ(result.Counts.Processed, 1);
  EXPECT_EQ(result.Counts.Sent, 1);
  EXPECT_TRUE(result.Counts.ExportMade.empty());
  EXPECT_EQ(LogCount("CLI: The server answers that the chain is broken"), 1u);
  ExpectAutomaticComparisonOfThisMonth();
  EXPECT_EQ(SavedMarks.size(), 3u) << "before, after the first run and after the second";

  sites.RunServer();
  result = runner->RunExchange();  // merged, and the merge sent
  EXPECT_EQ(result.Cycles, std::vector<int>{1});
  EXPECT_EQ(result.Counts.Sent, 1);
  sites.RunServer();
  result = runner->RunExchange();  // confirmed: the chain goes on
  EXPECT_EQ(result.Failure, TExchangeFailure::NONE) << result.Message;
  EXPECT_EQ(result.Counts.ExportMade, LastClientExport().ExportID);
  EXPECT_EQ(LastClientExport().Type, TExportType::INCREMENTAL);
  EXPECT_EQ(sites.ServerValue("SELECT \"PURPOSE\" FROM \"T_PAYMENT\" WHERE \"ID\" = 61"),
            "In the period");
  ExpectSameRowsAtBothSites();
}

}  // namespace
}  // namespace Quillomar
