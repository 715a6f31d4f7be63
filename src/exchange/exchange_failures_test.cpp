// Exchange cycles that meet a failure half-way (a stopped FTP server, a
// response of another site, a request out of order, a response that cannot
// be published) and the cycles after them.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/time_bias.h"
#include "exchange/exchange_cycle_fixture_for_tests.h"
#include "jobs/exporter.h"

namespace Quillomar {
namespace {

using Testing::FilesEndingIn;
using Testing::FilesIn;
using Testing::kTestBranch;
using Testing::kTestIssuer;

class ExchangeFailures : public Testing::TExchangeCycleTest<Testing::TSQLiteTestDatabase> {
 protected:
  // The status of an export in the client's registry, or in the server's.
  TExportStatus StatusAt(const std::string& database, const std::string& exportID) {
    TDbSession session;
    session.Connect("", "", database);
    TExportFile found;
    EXPECT_TRUE(TDM().FindExport(session, exportID, found)) << exportID;
    return found.Status;
  }
  bool Received(const std::string& database, const std::string& exportID) {
    TDbSession session;
    session.Connect("", "", database);
    TExportFile found;
    return TDM().FindReceivedExport(session, exportID, found);
  }

  // The exchange file names of one of the client's exports, or of an answer to it.
  static std::vector<std::string> SetOf(const std::string& exportID, bool withRequest) {
    TExportFile descriptor;
    descriptor.ExportID = exportID;
    descriptor.EmitentID = kTestIssuer;
    descriptor.FilialID = kTestBranch;
    std::vector<std::string> names{descriptor.DataFileName(), descriptor.MetaFileName(),
                                   descriptor.SignatureFileName()};
    names.push_back(withRequest ? descriptor.RequestFileName() : descriptor.ResponseFileName());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The FTP server stops in the middle of sending the cycle's new export: the
// cycle ends with a communication failure and the export stays in the
// outbox. The next cycle sends it and ends there, without another export;
// every change arrives once.
TEST_F(ExchangeFailures, AnExportCutOffMidSendIsSentByTheNextCycleWhichMakesNoOther) {
  auto& sites = Sites();
  StartChain();
  sites.ChangeClient(
      "INSERT INTO \"T_PAYMENT\" VALUES (60, 2, 10.50, '2024-06-01 08:00:00', 'Resent', 60)");
  sites.ChangeServer("UPDATE \"T_CUSTOMER\" SET \"CODE\" = 'SRV' WHERE \"ID\" = 2");
  sites.RunServer();  // answers the first export with the server's change
  std::string confirmed = LastClientExport().ExportID;

  std::vector<pid_t> stopped;
  sites.Transfer.TimeoutMs = 1500;
  sites.WatchLog = [&](const std::string& line) {
    if (stopped.empty() && line.rfind("FTP: Uploaded ", 0) == 0 && line.size() > 4 &&
        line.compare(line.size() - 4, 4, ".exp") == 0) {
      stopped = sites.FtpUser().Sessions();
      for (pid_t pid : stopped) kill(pid, SIGSTOP);
    }
  };
  std::string failure = "(no communication failure)";
  try {
    sites.RunClient();
  } catch (const EReplicationCommError& error) {
    failure = error.what();
  }
  for (pid_t pid : stopped) kill(pid, SIGKILL);
  sites.WatchLog = nullptr;
  sites.Transfer = {};
  ASSERT_FALSE(stopped.empty()) << "no upload of a data file was seen";
  EXPECT_NE(failure.find("Sending to FTP site"), std::string::npos) << failure;
  EXPECT_NE(failure.find("No progress from the FTP server"), std::string::npos) << failure;
  EXPECT_NE(failure.find("within 1500 ms"), std::string::npos) << failure;

  // The answer was applied and confirmed the first export; the next one
  // waits in the outbox.
  EXPECT_EQ(sites.ClientValue("SELECT \"CODE\" FROM \"T_CUSTOMER\" WHERE \"ID\" = 2"), "SRV");
  EXPECT_EQ(StatusAt(sites.Client.Database.SID, confirmed), TExportStatus::SUCCESS);
  auto waiting = LastClientExport();
  EXPECT_NE(waiting.ExportID, confirmed);
  EXPECT_EQ(waiting.Type, TExportType::INCREMENTAL);
  EXPECT_EQ(waiting.Status, TExportStatus::OUTBOX);
  EXPECT_EQ(FilesIn(sites.ClientSideHome().OutboxFolder()), SetOf(waiting.ExportID, true));
  EXPECT_TRUE(FilesEndingIn(sites.ServerSideHome().InboxFolder(), ".req").empty());
  size_t exportsMade =
      Values(sites.Client.Database.SID, "SELECT export_id FROM qm_export_registry").size();

  sites.LogLines.clear();
  EXPECT_FALSE(sites.RunClient());
  EXPECT_EQ(LogCount("CLI: The exchange cycle ends after sending"), 1u);
  EXPECT_EQ(LogCount("Making the next export"), 0u);
  EXPECT_EQ(LastClientExport().ExportID, waiting.ExportID);
  EXPECT_EQ(LastClientExport().Status, TExportStatus::SENT);
  EXPECT_EQ(Values(sites.Client.Database.SID, "SELECT export_id FROM qm_export_registry").size(),
            exportsMade);
  EXPECT_TRUE(FilesIn(sites.ClientSideHome().OutboxFolder()).empty());
  // One complete set on the server: the pieces of the cut-off upload are gone.
  EXPECT_EQ(FilesIn(sites.ServerSideHome().InboxFolder()), SetOf(waiting.ExportID, true));

  Exchange();
  sites.RunServer();
  EXPECT_EQ(StatusAt(sites.Client.Database.SID, waiting.ExportID), TExportStatus::SUCCESS);
  EXPECT_EQ(sites.ServerValue("SELECT \"PURPOSE\" FROM \"T_PAYMENT\" WHERE \"ID\" = 60"), "Resent");
  ExpectSameRowsAtBothSites();
  ExpectChainsAgree();
}

// A response whose request data name another site is set aside in the
// error folder with its whole set, and nothing of it is applied; the cycle
// goes on to its own checks.
TEST_F(ExchangeFailures, AResponseForAnotherSiteGoesToTheErrorFolderUnapplied) {
  struct TCase {
    uint16_t EmitentID;
    uint16_t FilialID;
    std::string Logged;
  };
  const std::vector<TCase> cases{
      {kTestIssuer, 4, "is for branch 4, this site is 12/3; moved to the error folder"},
      {13, kTestBranch, "is for issuer 13, this site is issuer 12; moved to the error folder"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Logged);
    if (&c != &cases.front()) {  // two fresh sites for each case
      sites_ = std::make_unique<Testing::TExchangeSites<Testing::TSQLiteTestDatabase>>();
      sites_->Merge = MergeAutomatically;
    }
    auto& sites = Sites();
    sites.RunClient(TClientCycleMode::AUTOMATIC_CORRECTION);
    auto comparison = LastClientExport();
    sites.RunServer();  // the full answer is published

    // The published response is another site's.
    std::vector<std::string> responses =
        FilesEndingIn(sites.ServerSideHome().OutboxFolder(), ".rsp");
    ASSERT_EQ(responses.size(), 1u);
    std::string path = JoinPath(sites.ServerSideHome().OutboxFolder(), responses[0]);
    TResponse response;
    response.LoadFromFile(path);
    response.RequestData.EmitentID = c.EmitentID;
    response.RequestData.FilialID = c.FilialID;
    response.SaveToFile(path);

    try {
      sites.RunClient();
      ADD_FAILURE() << "the cycle went on to a new export";
    } catch (const EReplicationError& error) {
      EXPECT_EQ(std::string(error.what()), "The answer to the automatic correction comparison " +
                                               comparison.ExportID + " is awaited");
    }
    EXPECT_EQ(LogCount(c.Logged), 1u);
    EXPECT_EQ(FilesIn(sites.ClientSideHome().ErrorFolder()),
              SetOf(response.ResponseData.ExportID, false));
    EXPECT_TRUE(FilesIn(sites.ClientSideHome().InboxFolder()).empty());
    EXPECT_FALSE(Received(sites.Client.Database.SID, response.ResponseData.ExportID));
    EXPECT_EQ(LastClientExport().ExportID, comparison.ExportID);
    EXPECT_EQ(LastClientExport().Status, TExportStatus::SENT);
  }
}

// A correction merge that follows no correction comparison is answered
// FAILED with the order error's message in every cycle while it stays in the
// inbox; nothing of it is imported, and a newer request supersedes it.
TEST_F(ExchangeFailures, ACorrectionMergeOutOfOrderIsAnsweredFailedAndStaysInTheInbox) {
  auto& sites = Sites();
  StartChain();
  sites.RunServer();  // the last export received is now an incremental one
  std::string incremental = LastClientExport().ExportID;

  // A client that sends a correction merge of its full data there.
  sites.ChangeClient("UPDATE \"T_CUSTOMER\" SET \"CODE\" = 'MRG' WHERE \"ID\" = 3");
  TExportFile merge;
  {
    TDbSession session;
    session.Connect("", "", sites.Client.Database.SID);
    TDM dm;
    TDbTransaction transaction(session);
    merge.ExportID = dm.GetNewExportID(session);
    merge.ChangeID = dm.GetCurrentChangeID(session);
    transaction.Commit();
  }
  merge.EmitentID = kTestIssuer;
  merge.FilialID = kTestBranch;
  merge.ExportDate = CurrentExportDate();
  merge.Type = TExportType::CORRECTION_MERGE;
  merge.PrevExportID = incremental;
  {
    const THomeDirConfig& home = sites.ClientSideHome();
    TMetaConfig meta;
    meta.LoadFromString(ReadWholeFile(sites.Client.Replication.MetaFile));
    TExporter exporter(sites.Client, TExportSide::CLIENT);
    exporter.Export(merge, sites.Client.Replication.MetaFile, home, meta.ClientFullParams);
    MoveFileNoReplace(JoinPath(home.WorkFolder(), merge.DataFileName()),
                      JoinPath(home.OutboxFolder(), merge.DataFileName()));
    merge.Status = TExportStatus::OUTBOX;
    TDbSession session;
    session.Connect("", "", sites.Client.Database.SID);
    TDbTransaction transaction(session);
    TDM().RegisterExport(session, merge);
    transaction.Commit();
  }
  sites.RunClient();  // the incremental export confirmed; the merge sent

  const THomeDirConfig& home = sites.ServerSideHome();
  std::string expected = "Request " + merge.ExportID +
                         " is a correction merge, but the last export received from the client "
                         "is no correction comparison";
  for (int cycle = 1; cycle <= 2; ++cycle) {
    SCOPED_TRACE("server cycle " + std::to_string(cycle));
    sites.RunServer();
    EXPECT_EQ(
        LogCount("SRV: Request " + merge.ExportID + " failed: EReplicationOrderError: " + expected),
        static_cast<size_t>(cycle));
    TResponse answer;
    answer.LoadFromFile(JoinPath(home.OutboxFolder(), merge.ResponseFileName()));
    EXPECT_EQ(answer.ResponseType, TResponseType::CORRECTION_MERGE);
    EXPECT_EQ(answer.ResponseCode, TResponseCode::FAILED);
    EXPECT_EQ(answer.ResponseMessage, expected);
    EXPECT_FALSE(answer.CarriesExport());
    EXPECT_EQ(FilesIn(home.InboxFolder()), SetOf(merge.ExportID, true));
    EXPECT_FALSE(Received(sites.Server.Database.SID, merge.ExportID));
    EXPECT_EQ(sites.ServerValue("SELECT \"CODE\" FROM \"T_CUSTOMER\" WHERE \"ID\" = 3"), "STD");
  }

  // The client learns that its merge failed and stops until a new comparison.
  try {
    sites.RunClient();
    ADD_FAILURE() << "the cycle went on past a failed export";
  } catch (const EReplicationError& error) {
    EXPECT_EQ(std::string(error.what()),
              "The last export " + merge.ExportID + " failed; a correction comparison is needed");
  }
  EXPECT_EQ(StatusAt(sites.Client.Database.SID, merge.ExportID), TExportStatus::FAILED);
  EXPECT_EQ(StatusAt(sites.Client.Database.SID, incremental), TExportStatus::SUCCESS);

  sites.RunClient(TClientCycleMode::AUTOMATIC_CORRECTION);
  sites.RunServer();
  for (const std::string& name : SetOf(merge.ExportID, true))
    EXPECT_FALSE(FileExists(JoinPath(home.InboxFolder(), name))) << name;
  EXPECT_EQ(FilesEndingIn(home.OutboxFolder(), ".rsp").size(), 1u) << "the comparison is answered";
}

// A response set that cannot be published marks its export FAILED and ends
// the server's cycle before the next home directory; the next cycle serves
// them all and leaves the failed export where it is.
TEST_F(ExchangeFailures, AResponseThatCannotBePublishedEndsTheCycleAndTheNextServesTheRest) {
  auto& sites = Sites();
  THomeDirConfig& other = sites.Server.Replication.HomeDirs.Add();
  other.EmitentID = kTestIssuer;
  other.FilialID = 4;
  other.ClientGUID = "{11111111-2222-3333-4444-555555555555}";
  other.Path = sites.Folder() / "branch4";
  other.ExchangeCertificate = Testing::SiteKeyTexts().ClientPublic;
  std::string otherInbox = other.InboxFolder();

  sites.RunClient(TClientCycleMode::AUTOMATIC_CORRECTION);
  auto comparison = LastClientExport();
  // The answer's response file is lost before it is published.
  const THomeDirConfig& home = sites.ServerSideHome();
  std::string lost;
  sites.WatchLog = [&](const std::string& line) {
    if (!lost.empty() || line != "SRV: Publishing the pending responses") return;
    std::vector<std::string> responses = FilesEndingIn(home.PendingFolder(), ".rsp");
    ASSERT_EQ(responses.size(), 1u);
    lost = responses[0];
    DeleteFile(JoinPath(home.PendingFolder(), lost));
  };
  std::string failure = "(no failure)";
  try {
    sites.RunServer();
  } catch (const EReplicationCommError& error) {
    failure = std::string("a communication failure: ") + error.what();
  } catch (const EReplicationError& error) {
    failure = error.what();
  }
  sites.WatchLog = nullptr;
  ASSERT_FALSE(lost.empty());
  std::string answerID = ExchangeFileStem(lost).substr(ExchangeFileStem(lost).rfind('_') + 1);
  EXPECT_EQ(failure.rfind("Export " + answerID + " cannot be published: ", 0), 0u) << failure;
  EXPECT_NE(failure.find(lost), std::string::npos) << failure;
  EXPECT_EQ(LogCount("SRV: EReplicationError: Export " + answerID + " cannot be published"), 1u);
  EXPECT_EQ(StatusAt(sites.Server.Database.SID, answerID), TExportStatus::FAILED);
  EXPECT_TRUE(FilesIn(home.OutboxFolder()).empty());
  EXPECT_EQ(LogCount("Serving client 12/4"), 0u);
  EXPECT_FALSE(DirectoryExists(otherInbox));

  sites.RunServer();
  EXPECT_EQ(LogCount("Serving client 12/4"), 1u);
  EXPECT_TRUE(DirectoryExists(otherInbox));
  EXPECT_EQ(StatusAt(sites.Server.Database.SID, answerID), TExportStatus::FAILED);
  EXPECT_TRUE(FilesIn(home.OutboxFolder()).empty()) << "a failed export is not published";
  EXPECT_TRUE(FilesIn(home.InboxFolder()).empty()) << "the answered request is put away";

  // The client waits for an answer that does not come, until a new comparison.
  try {
    sites.RunClient();
    ADD_FAILURE() << "the cycle went on without the comparison's answer";
  } catch (const EReplicationError& error) {
    EXPECT_EQ(std::string(error.what()), "The answer to the automatic correction comparison " +
                                             comparison.ExportID + " is awaited");
  }
}

// The server stops after moving a response set to the outbox and before
// recording it as published; the client fetches and applies the set in the
// meantime. The next server cycle records the set as published and goes on.
TEST_F(ExchangeFailures, AServerStoppedWhilePublishingRecordsTheFetchedSetNextCycle) {
  auto& sites = Sites();
  sites.RunClient(TClientCycleMode::AUTOMATIC_CORRECTION);
  struct TStop {};  // the server's process ends here
  sites.WatchLog = [](const std::string& line) {
    if (line.rfind("SRV: ", 0) == 0 && line.find(".rsp\" moved to the outbox") != std::string::npos)
      throw TStop{};
  };
  EXPECT_THROW(sites.RunServer(), TStop);
  sites.WatchLog = nullptr;
  std::vector<std::string> responses = FilesEndingIn(sites.ServerSideHome().OutboxFolder(), ".rsp");
  ASSERT_EQ(responses.size(), 1u);
  std::string answerID = ExchangeFileStem(responses[0]).substr(5);
  EXPECT_EQ(StatusAt(sites.Server.Database.SID, answerID), TExportStatus::PENDING);

  sites.RunClient();  // the answer fetched and merged, the merge sent
  EXPECT_TRUE(Received(sites.Client.Database.SID, answerID));
  EXPECT_EQ(LastClientExport().Type, TExportType::CORRECTION_MERGE);

  sites.RunServer();
  EXPECT_EQ(StatusAt(sites.Server.Database.SID, answerID), TExportStatus::OUTBOX);
  sites.RunClient();
  EXPECT_EQ(LastClientExport().Type, TExportType::INCREMENTAL) << "the chain goes on";
  sites.RunServer();
  ExpectChainsAgree();
  ExpectSameRowsAtBothSites();
}

}  // namespace
}  // namespace Quillomar
