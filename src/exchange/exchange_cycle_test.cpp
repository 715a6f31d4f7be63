// Whole exchange cycles between a server and a client of the reference
// deployment, through the real FTP server of the test services.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "exchange/exchange_cycle_fixture_for_tests.h"
#include "jobs/importer.h"

namespace Quillomar {
namespace {

using Testing::FilesEndingIn;
using Testing::FilesIn;

// A typed wrapper around the cycle fixture, so each typed test below runs once with each server
// database listed in TServerDatabases.
template <class ServerDatabase>
class ExchangeCycle : public Testing::TExchangeCycleTest<ServerDatabase> {};

using TServerDatabases =
    ::testing::Types<Testing::TSQLiteTestDatabase, Testing::TPostgreSQLTestDatabase>;
// The third argument names each instantiation, so a failure shows which server database it ran
// against.
TYPED_TEST_SUITE(ExchangeCycle, TServerDatabases, Testing::TTestDatabaseNames);

// After StartChain both sites exchange incrementally, and RunUntilQuiet's three exchanges must
// carry the client's insert, update and delete to the server and the server's update back to the
// client.
TYPED_TEST(ExchangeCycle, ChangesAtEitherSiteReachTheOtherOnceTheChainStands) {
  auto& sites = this->Sites();
  this->StartChain();

  sites.ChangeClient(
      "INSERT INTO \"T_CUSTOMER\" VALUES (40, 'NEW', 'Филиал «Север»', 123456789012345678, "
      "'2024-05-01 10:00:00', X'CAFE')");
  sites.ChangeClient("UPDATE \"T_ACCOUNT\" SET \"BALANCE\" = 777.25 WHERE \"ID\" = 1");
  sites.ChangeClient("DELETE FROM \"T_PAYMENT\" WHERE \"ID\" = 5");
  sites.ChangeServer("UPDATE \"T_CUSTOMER\" SET \"CODE\" = 'SRV' WHERE \"ID\" = 2");
  this->RunUntilQuiet();

  EXPECT_EQ(sites.ServerValue("SELECT \"NAME\" FROM \"T_CUSTOMER\" WHERE \"ID\" = 40"),
            "Филиал «Север»");
  // The tax number is compared as text, so the 18-digit value is checked exactly; a double keeps
  // only about 15 to 16 significant digits.
  EXPECT_EQ(sites.ServerValue("SELECT \"TAX_NUMBER\" FROM \"T_CUSTOMER\" WHERE \"ID\" = 40"),
            "123456789012345678");
  EXPECT_EQ(sites.ServerValue("SELECT COUNT(*) FROM \"T_PAYMENT\" WHERE \"ID\" = 5"), "0");
  // The balance is compared as a number rather than as text; 777.25 is exactly representable in
  // binary, so the equality is exact.
  EXPECT_EQ(std::stod(sites.ServerValue("SELECT \"BALANCE\" FROM \"T_ACCOUNT\" WHERE \"ID\" = 1")),
            777.25);
  EXPECT_EQ(sites.ClientValue("SELECT \"CODE\" FROM \"T_CUSTOMER\" WHERE \"ID\" = 2"), "SRV");

  // Nothing is left behind in the exchange folders but the last export's
  // answer, waiting for the client's next cycle.
  sites.RunServer();
  // One more server cycle answers the client's last export, so that export stays SENT and exactly
  // one .rsp waits in the server outbox, while every other exchange folder must be empty.
  EXPECT_EQ(this->LastClientExport().Status, TExportStatus::SENT);
  EXPECT_EQ(FilesEndingIn(sites.ServerSideHome().OutboxFolder(), ".rsp").size(), 1u);
  EXPECT_TRUE(FilesIn(sites.ClientSideHome().OutboxFolder()).empty());
  EXPECT_TRUE(FilesIn(sites.ClientSideHome().InboxFolder()).empty());
  EXPECT_TRUE(FilesIn(sites.ServerSideHome().InboxFolder()).empty());
}

using SQLiteExchange = ExchangeCycle<Testing::TSQLiteTestDatabase>;

// After StartChain the client's last export is SENT and unanswered; a second client cycle with no
// server cycle in between must throw EReplicationError mentioning "not yet confirmed".
TEST_F(SQLiteExchange, ACycleStopsWhileTheLastExportIsUnanswered) {
  auto& sites = Sites();
  StartChain();
  auto sent = LastClientExport();
  sites.ChangeClient("UPDATE \"T_CUSTOMER\" SET \"CODE\" = 'ONE' WHERE \"ID\" = 1");
  try {
    sites.RunClient();
    FAIL() << "the cycle went on past an unconfirmed export";
  } catch (const EReplicationError& error) {
    EXPECT_NE(std::string(error.what()).find("not yet confirmed"), std::string::npos)
        << error.what();
  }
  // The same export ID, still SENT, shows that the pending change did not produce a new export.
  EXPECT_EQ(LastClientExport().ExportID, sent.ExportID);
  EXPECT_EQ(LastClientExport().Status, TExportStatus::SENT);
}

TEST_F(SQLiteExchange, ABrokenChainIsAnsweredWithACorrectionThatRepairsIt) {
  auto& sites = Sites();
  StartChain();
  sites.ChangeClient("UPDATE \"T_CUSTOMER\" SET \"CODE\" = 'ONE' WHERE \"ID\" = 1");
  Exchange();  // the first export confirmed, the change sent
  // The server answers the export carrying 'ONE', so the next client cycle confirms it.
  Sites().RunServer();
  // The client loses its confirmed export's record: its next export no
  // longer follows the one the server received last.
  auto lost = LastClientExport();
  ASSERT_EQ(lost.Type, TExportType::INCREMENTAL);
  sites.ChangeClient("UPDATE \"T_CUSTOMER\" SET \"CODE\" = 'TWO' WHERE \"ID\" = 1");
  // Deleting that export's row from the client's registry makes the client's next export follow an
  // older predecessor than the one the server received last.
  sites.ChangeClient("DELETE FROM qm_export_registry WHERE export_id = '" + lost.ExportID + "'");
  sites.RunClient();  // the previous export confirmed; the next one breaks the chain
  sites.RunServer();  // answers that a correction is needed
  // The server puts the request that breaks the chain into its error folder.
  EXPECT_EQ(FilesEndingIn(sites.ServerSideHome().ErrorFolder(), ".req").size(), 1u);
  EXPECT_TRUE(sites.RunClient()) << "the client learns that a correction is needed";

  // The correction comparison and its merge carry the change after all.
  sites.RunClient(TClientCycleMode::AUTOMATIC_CORRECTION);
  // The same steps as StartChain: the server's full answer, the client's merge, the server's
  // import and reply, then the client's confirmation and next incremental export.
  sites.RunServer();
  sites.RunClient();
  sites.RunServer();
  sites.RunClient();
  EXPECT_EQ(LastClientExport().Type, TExportType::INCREMENTAL) << "the chain stands again";
  EXPECT_EQ(sites.ServerValue("SELECT \"CODE\" FROM \"T_CUSTOMER\" WHERE \"ID\" = 1"), "TWO");
  // A further change after the repair checks that ordinary exchange resumes.
  sites.ChangeClient("UPDATE \"T_CUSTOMER\" SET \"CODE\" = 'TRE' WHERE \"ID\" = 1");
  RunUntilQuiet();
  EXPECT_EQ(sites.ServerValue("SELECT \"CODE\" FROM \"T_CUSTOMER\" WHERE \"ID\" = 1"), "TRE");
}

TEST_F(SQLiteExchange, AResponseWhoseSignatureFailsGoesToTheErrorFolderAndIsNotImported) {
  auto& sites = Sites();
  StartChain();
  sites.ChangeServer("UPDATE \"T_CUSTOMER\" SET \"CODE\" = 'BAD' WHERE \"ID\" = 3");
  sites.RunServer();  // answers with the server's change
  // Someone on the way changes the published data file.
  std::string outbox = sites.ServerSideHome().OutboxFolder();
  std::vector<std::string> data = FilesEndingIn(outbox, ".exp");
  ASSERT_EQ(data.size(), 1u);
  std::string path = JoinPath(outbox, data[0]);
  std::string bytes = ReadWholeFile(path, 1 << 30);
  // Flipping the low bit of one byte in the middle of the data file leaves its size unchanged, so
  // the check has to catch a change in content, not in length.
  bytes[bytes.size() / 2] ^= 0x01;
  WriteWholeFile(path, bytes, 0644);

  // The client's cycle throws on the failed check; the change is not applied, and the response
  // goes to the client's error folder rather than staying in the inbox.
  EXPECT_THROW(sites.RunClient(), std::exception);
  EXPECT_NE(sites.ClientValue("SELECT \"CODE\" FROM \"T_CUSTOMER\" WHERE \"ID\" = 3"), "BAD");
  EXPECT_FALSE(FilesEndingIn(sites.ClientSideHome().ErrorFolder(), ".rsp").empty());
  EXPECT_TRUE(FilesEndingIn(sites.ClientSideHome().InboxFolder(), ".rsp").empty());
}

TEST_F(SQLiteExchange, ARequestWaitsForItsSignatureFile) {
  auto& sites = Sites();
  StartChain();
  sites.ChangeClient("UPDATE \"T_CUSTOMER\" SET \"CODE\" = 'WAI' WHERE \"ID\" = 1");
  Exchange();  // the change goes with the next export
  std::string inbox = sites.ServerSideHome().InboxFolder();
  std::vector<std::string> signatures = FilesEndingIn(inbox, ".sig");
  ASSERT_EQ(signatures.size(), 1u);
  std::string held = JoinPath(sites.ServerSideHome().Path, signatures[0]);
  // Moving the request's .sig out of the inbox into the home directory leaves the request without
  // its signature for one server cycle.
  MoveFileReplacing(JoinPath(inbox, signatures[0]), held);

  // Without its signature the request stays in the inbox unapplied; once the .sig is back, the
  // next server cycle imports it.
  sites.RunServer();
  EXPECT_EQ(FilesEndingIn(inbox, ".req").size(), 1u) << "the request waits in the inbox";
  EXPECT_NE(sites.ServerValue("SELECT \"CODE\" FROM \"T_CUSTOMER\" WHERE \"ID\" = 1"), "WAI");

  MoveFileReplacing(held, JoinPath(inbox, signatures[0]));
  sites.RunServer();
  EXPECT_EQ(sites.ServerValue("SELECT \"CODE\" FROM \"T_CUSTOMER\" WHERE \"ID\" = 1"), "WAI");
}

TEST_F(SQLiteExchange, AnImportCutOffBeforeItsReplyGetsTheReplyInTheNextCycle) {
  auto& sites = Sites();
  StartChain();
  sites.ChangeClient("UPDATE \"T_CUSTOMER\" SET \"CODE\" = 'CUT' WHERE \"ID\" = 1");
  Exchange();
  // The server stopped right after the import: imported and recorded, no reply.
  const THomeDirConfig& home = sites.ServerSideHome();
  std::vector<std::string> requests = FilesEndingIn(home.InboxFolder(), ".req");
  ASSERT_EQ(requests.size(), 1u);
  // The server's import is replayed by hand from the inbox request: its meta file supplies the
  // client's diff parameters and the importer applies the data, which is the state of a cycle
  // stopped after the import but before the reply.
  TRequest request;
  request.LoadFromFile(JoinPath(home.InboxFolder(), requests[0]));
  {
    TMetaConfig meta;
    meta.LoadFromString(
        ReadWholeFile(JoinPath(home.InboxFolder(), request.RequestData.MetaFileName())));
    TImporter importer(sites.Server);
    TExportFile descriptor;
    descriptor.Assign(request.RequestData);
    importer.Import(descriptor, home, "", meta.ClientDiffParams);
  }
  EXPECT_EQ(sites.ServerValue("SELECT \"CODE\" FROM \"T_CUSTOMER\" WHERE \"ID\" = 1"), "CUT");

  auto cut = LastClientExport();
  // The next server cycle must still publish the reply for the request it already imported and
  // empty the inbox; the client then confirms and sends a new export.
  sites.RunServer();
  EXPECT_EQ(FilesEndingIn(home.OutboxFolder(), ".rsp").size(), 1u) << "the reply is published";
  EXPECT_TRUE(FilesIn(home.InboxFolder()).empty());
  sites.RunClient();
  EXPECT_NE(LastClientExport().ExportID, cut.ExportID) << "confirmed, and the next one sent";
}

TEST_F(SQLiteExchange, AHomeDirectoryWithoutTheClientsKeyIsSkipped) {
  auto& sites = Sites();
  sites.RunClient(TClientCycleMode::AUTOMATIC_CORRECTION);
  // Clearing the certificate of the server's first home directory leaves it without the client's
  // key: the request stays in the inbox, nothing reaches the outbox, and the log says the
  // directory is skipped.
  sites.Server.Replication.HomeDirs[0].ExchangeCertificate.clear();
  sites.RunServer();
  EXPECT_EQ(FilesEndingIn(sites.ServerSideHome().InboxFolder(), ".req").size(), 1u);
  EXPECT_TRUE(FilesIn(sites.ServerSideHome().OutboxFolder()).empty());
  bool logged = std::any_of(
      sites.LogLines.begin(), sites.LogLines.end(),
      [](const std::string& line) { return line.find("it is skipped") != std::string::npos; });
  EXPECT_TRUE(logged);
}

TEST_F(SQLiteExchange, OnlyTheNewestOfTwoRequestsIsAnsweredAndTheOtherIsDeleted) {
  auto& sites = Sites();
  sites.RunClient(TClientCycleMode::AUTOMATIC_CORRECTION);
  std::vector<std::string> first = FilesIn(sites.ServerSideHome().InboxFolder());
  // One correction request is three files in the server's inbox, so a second request makes six.
  ASSERT_EQ(first.size(), 3u);
  // The operator starts another comparison before the server answered.
  sites.RunClient(TClientCycleMode::AUTOMATIC_CORRECTION);
  ASSERT_EQ(FilesIn(sites.ServerSideHome().InboxFolder()).size(), 6u);
  // The server must delete all three files of the first request and answer only the newer; the
  // client then merges, and the chain goes on to an incremental export.
  sites.RunServer();
  for (const std::string& name : first)
    EXPECT_FALSE(FileExists(JoinPath(sites.ServerSideHome().InboxFolder(), name))) << name;
  sites.RunClient();  // merged, correction merge sent
  Exchange();
  EXPECT_EQ(LastClientExport().Type, TExportType::INCREMENTAL);
}

}  // namespace
}  // namespace Quillomar
