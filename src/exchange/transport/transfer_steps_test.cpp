/*
 * Runs the send and receive steps against a test FTP server in several connection modes, with a
 * SQLite site database behind the worker. Tests put files straight into the FTP user's home on
 * disk, run a step, then check the local folders, the remote folders, export statuses and the
 * worker's log. Failure tests stop a server session mid-transfer or present a certificate that
 * does not verify.
 */
#include "exchange/transport/transfer_steps.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "app/core/worker.h"
#include "crypto/data_protection.h"
#include "db/dmodule.h"
#include "db/site_schema.h"
#include "db/sql/test_databases.h"
#include "exchange/ftp/test_ftp_server.h"
#include "exchange/messages/exchange_errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

namespace fs = std::filesystem;
using Testing::TTestFtpPort;
using Testing::TTestFtpUser;

// Export identities used in file names "12_3_<id>"; the receive test gives the first one the older
// files.
constexpr const char* kOlderID = "00000000000000000000000000000001";
constexpr const char* kNewerID = "00000000000000000000000000000002";

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

void WriteAged(const std::string& path, const std::string& content, int minutesAgo) {
  WriteWholeFile(path, content);
  // Backdates the file so the listing's modification times order the responses; e.g. 30 and 20
  // minutes ago make the second set the newest.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
}

// One connection mode; Name becomes the suffix of the parameterized test's name.
struct TSiteCase {
  const char* Name;
  TTestFtpPort Port;
  bool UseTls;
  bool Passive;
};

class TransferSteps : public ::testing::TestWithParam<TSiteCase> {
 protected:
  void SetUp() override {
    QUILLOMAR_REQUIRE_FTP_SERVER();
    // Remote folders named like kResponseFolderName and kRequestFolderName, which the steps change
    // into.
    TTestFtpUser::MakeFolder(user_.Home() + "/outbox");
    TTestFtpUser::MakeFolder(user_.Home() + "/inbox");
    // EmitentID 12 and FilialID 3 match the installed schema and the "12_3_" prefix of the file
    // names.
    homeDir_.EmitentID = 12;
    homeDir_.FilialID = 3;
    homeDir_.Path = local_.Path();
    // Download writes into the WorkFolder, Fetch renames into the InboxFolder and SendSet uploads
    // from the OutboxFolder, so all three must exist.
    for (const std::string& folder :
         {homeDir_.WorkFolder(), homeDir_.InboxFolder(), homeDir_.OutboxFolder()})
      ForceDirectories(folder);

    const TSiteCase& mode = GetParam();
    TFtpSettings settings = user_.Settings(mode.Port, mode.UseTls);
    TFTPSiteConfig& site = profile_.FTPSites.Add();
    site.Host = settings.Host;
    site.Port = settings.Port;
    site.Username = settings.Username;
    site.Password = settings.Password;
    site.Passive = mode.Passive;
    site.UseTLS = settings.UseTLS;
    // A client certificate is configured only when the test server's mode supplies one, as with
    // the CLIENT_CERT port.
    site.UseClientCert = !settings.CertFile.empty();
    site.CertFilePath = settings.CertFile;
    site.KeyFilePath = settings.KeyFile;
    // Stored protected, so FtpSettingsOf has to unprotect it to connect.
    site.KeyPassword = settings.KeyPassword.empty() ? "" : ProtectPassword(settings.KeyPassword);
    options_.TrustedRootFile = settings.TrustedRootFile;
    options_.TimeoutMs = 10000;

    profile_.Database.SID = database_.Identifier();
    worker_ = std::make_unique<TWorker>(profile_);
    worker_->Events.OnLog = [this](TWorker&, TLoggingLevel level, const std::string&,
                                   const std::string& text, const THomeDirConfig*) {
      // Each line is the level's number and the text; e.g. CRITICAL logs as "0 ", as the no-site
      // test expects.
      log_ += std::to_string(static_cast<int>(level)) + " " + text + "\n";
    };
    worker_->ConnectSession();
    // Creates the site schema for EmitentID 12 and FilialID 3 and commits it before any export is
    // registered.
    InstallSiteSchema(worker_->Session(), 12, 3, "5.12.0");
    worker_->Session().Commit();
  }

  // The remote folder's path on the server's own file system, so tests write and inspect files
  // without FTP.
  std::string Remote(const std::string& folder) const { return user_.Home() + "/" + folder; }

  // An export in OUTBOX with its prepared set in the OutboxFolder.
  TExportFile& Queue(const char* id, TExportType type, size_t dataSize = 1000) {
    TExportFile& descriptor = exports_.Add();
    descriptor.ExportID = id;
    descriptor.EmitentID = 12;
    descriptor.FilialID = 3;
    descriptor.Type = type;
    descriptor.Status = TExportStatus::OUTBOX;
    // Registered and committed before the files are written, as an OUTBOX export that SendOutbox
    // lists.
    dm_.RegisterExport(worker_->Session(), descriptor);
    worker_->Session().Commit();
    const std::string outbox = homeDir_.OutboxFolder();
    // A correction comparison gets no data file, matching the three-file set the send test
    // expects.
    if (type != TExportType::CORRECTION_COMPARE)
      WriteWholeFile(JoinPath(outbox, descriptor.DataFileName()), std::string(dataSize, 'd'));
    // Each content names the export so a test can tell which set a remote file came from.
    WriteWholeFile(JoinPath(outbox, descriptor.MetaFileName()), std::string("meta ") + id);
    WriteWholeFile(JoinPath(outbox, descriptor.RequestFileName()), std::string("request ") + id);
    WriteWholeFile(JoinPath(outbox, descriptor.SignatureFileName()), std::string("sig ") + id);
    return descriptor;
  }

  TExportStatus StatusOf(const TExportFile& descriptor) {
    TExportFile found;
    EXPECT_TRUE(dm_.FindExport(worker_->Session(), descriptor.ExportID, found));
    return found.Status;
  }

  TTestFtpUser user_;
  TTestFolder local_;
  Testing::TSQLiteTestDatabase database_;
  THomeDirConfig homeDir_;
  TProfile profile_;
  TTransferOptions options_;
  std::unique_ptr<TWorker> worker_;
  TDM dm_;
  TExportFileList exports_;
  std::string log_;
};

// Two responses: only the newer set comes down, companions first, and the
// whole folder is cleared; a name that is not safe is never downloaded.
TEST_P(TransferSteps, ReceiveTakesTheNewestResponseAndClearsTheFolder) {
  const std::string outbox = Remote("outbox");
  for (const char* suffix : {".met", ".exp", ".sig"}) {
    WriteAged(outbox + "/12_3_" + kOlderID + suffix, std::string("old") + suffix, 30);
    WriteAged(outbox + "/12_3_" + kNewerID + suffix, std::string("new") + suffix, 20);
  }
  WriteAged(outbox + "/12_3_" + kOlderID + ".rsp", "old response", 30);
  // Upper-case suffix: the newer response is found ignoring case and keeps its listed name in the
  // InboxFolder.
  WriteAged(outbox + "/12_3_" + kNewerID + ".RSP", "new response", 20);
  // Newest of all but unsafe, so NewestResponse skips it and it is only logged and deleted.
  WriteAged(outbox + "/x..y.rsp", "newest but unsafe", 1);

  std::vector<std::string> files = ReceiveResponseSet(*worker_, homeDir_, options_);

  const std::string inbox = homeDir_.InboxFolder();
  const std::string stem = inbox + "/12_3_" + std::string(kNewerID);
  EXPECT_EQ(files,
            (std::vector<std::string>{stem + ".met", stem + ".exp", stem + ".sig", stem + ".RSP"}));
  EXPECT_EQ(ReadWholeFile(stem + ".exp"), "new.exp");
  EXPECT_EQ(ReadWholeFile(stem + ".RSP"), "new response");
  // Exactly four files: none of the older set was fetched.
  EXPECT_EQ(FilesIn(inbox).size(), 4u);
  // Every download left the WorkFolder by its rename.
  EXPECT_TRUE(FilesIn(homeDir_.WorkFolder()).empty());
  // Deletion covered the older set and the unsafe name too, as neither holds a control character.
  EXPECT_TRUE(FilesIn(outbox).empty());
  EXPECT_NE(log_.find("The remote file name \"x..y.rsp\" is not safe; it is not downloaded"),
            std::string::npos)
      << log_;
  // The debug trace of the FTP commands must not show the login password.
  EXPECT_EQ(log_.find(user_.Settings().Password), std::string::npos);
}

// An error response has no companions and comes down alone.
TEST_P(TransferSteps, ReceiveTakesAnErrorResponseAlone) {
  // Only the response exists, so each companion lookup in ReceiveResponseSet finds nothing.
  WriteWholeFile(Remote("outbox") + "/12_3_" + kOlderID + ".rsp", "error response");
  std::vector<std::string> files = ReceiveResponseSet(*worker_, homeDir_, options_);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(ReadWholeFile(files[0]), "error response");
  EXPECT_TRUE(FilesIn(Remote("outbox")).empty());
}

// An incremental export goes up as four files, a correction comparison as
// three; leftovers of an earlier try are replaced, and each export ends SENT
// with its local files gone.
TEST_P(TransferSteps, SendUploadsEachSetWithTheRequestLast) {
  TExportFile& incremental = Queue(kOlderID, TExportType::INCREMENTAL, 200000);
  TExportFile& comparison = Queue(kNewerID, TExportType::CORRECTION_COMPARE);
  const std::string inbox = Remote("inbox");
  // A stale file under a final name and a partial one under a temporary name, as an interrupted
  // earlier send could leave.
  WriteWholeFile(inbox + "/" + incremental.MetaFileName(), "stale meta");
  WriteWholeFile(inbox + "/" + kTemporaryNamePrefix + incremental.DataFileName(), "partial");

  EXPECT_EQ(SendOutbox(*worker_, dm_, homeDir_, options_), 2);

  std::set<std::string> expected{incremental.DataFileName(),    incremental.MetaFileName(),
                                 incremental.RequestFileName(), incremental.SignatureFileName(),
                                 comparison.MetaFileName(),     comparison.RequestFileName(),
                                 comparison.SignatureFileName()};
  // Exactly the final names: the temporary partial file was deleted and every upload renamed.
  EXPECT_EQ(FilesIn(inbox), expected);
  EXPECT_EQ(ReadWholeFile(inbox + "/" + incremental.DataFileName()), std::string(200000, 'd'));
  EXPECT_EQ(ReadWholeFile(inbox + "/" + incremental.MetaFileName()),
            std::string("meta ") + kOlderID);
  EXPECT_EQ(StatusOf(incremental), TExportStatus::SENT);
  EXPECT_EQ(StatusOf(comparison), TExportStatus::SENT);
  EXPECT_TRUE(FilesIn(homeDir_.OutboxFolder()).empty());
  EXPECT_NE(log_.find("2 export(s) sent"), std::string::npos);
}

// Five modes: plain passive and active, TLS, TLS with a client certificate, and a server without
// MODE Z; each runs every TransferSteps test.
INSTANTIATE_TEST_SUITE_P(
    Sites, TransferSteps,
    ::testing::Values(TSiteCase{"Plain", TTestFtpPort::MAIN, false, true},
                      TSiteCase{"PlainActive", TTestFtpPort::MAIN, false, false},
                      TSiteCase{"Tls", TTestFtpPort::MAIN, true, true},
                      TSiteCase{"TlsClientCertificate", TTestFtpPort::CLIENT_CERT, true, true},
                      TSiteCase{"WithoutModeZ", TTestFtpPort::NO_MODE_Z, false, true}),
    [](const ::testing::TestParamInfo<TSiteCase>& info) { return info.param.Name; });

class TransferFailures : public TransferSteps {};

// The server's session stops in the middle of the data file: the step ends
// at the timeout, the export stays OUTBOX, and the next step leaves exactly
// one complete set on the server.
TEST_P(TransferFailures, AServerStoppedMidTransferTimesOutAndTheNextSendCompletesTheSet) {
  // 48 MiB, so the transfer is still running when the progress callback stops the server after 1
  // MiB.
  TExportFile& incremental = Queue(kOlderID, TExportType::INCREMENTAL, 48 * 1024 * 1024);
  pid_t stopped = 0;
  options_.TimeoutMs = 1500;
  options_.OnProgress = [&](uint64_t bytes) {
    // Fires once: stopped stays nonzero after the first SIGSTOP, so later progress calls do
    // nothing.
    if (stopped == 0 && bytes > 1024 * 1024) {
      std::vector<pid_t> sessions = user_.Sessions();
      ASSERT_FALSE(sessions.empty());
      // Stops the first listed session process; the data connection then makes no progress and the
      // 1500 ms timeout ends the send.
      stopped = sessions.front();
      ASSERT_EQ(kill(stopped, SIGSTOP), 0);
    }
  };
  std::string error;
  try {
    SendOutbox(*worker_, dm_, homeDir_, options_);
  } catch (const EReplicationCommError& failure) {
    error = failure.what();
  }
  // The stopped process is killed whether or not the send failed, so no frozen session outlives
  // the test.
  if (stopped != 0) kill(stopped, SIGKILL);
  // The message joins SendOutbox's prefix with the client's timeout text.
  EXPECT_NE(error.find("Sending to FTP site"), std::string::npos) << error;
  EXPECT_NE(error.find("No progress from the data connection of"), std::string::npos) << error;
  EXPECT_NE(error.find("within 1500 ms while sending"), std::string::npos) << error;
  // The failed export stays OUTBOX with all four local files for the retry.
  EXPECT_EQ(StatusOf(incremental), TExportStatus::OUTBOX);
  EXPECT_EQ(FilesIn(homeDir_.OutboxFolder()).size(), 4u);

  options_.OnProgress = nullptr;
  options_.TimeoutMs = 10000;
  // The retry deletes the partial temporary upload and sends the full set.
  EXPECT_EQ(SendOutbox(*worker_, dm_, homeDir_, options_), 1);
  EXPECT_EQ(
      FilesIn(Remote("inbox")),
      (std::set<std::string>{incremental.DataFileName(), incremental.MetaFileName(),
                             incremental.RequestFileName(), incremental.SignatureFileName()}));
  // 48 × 1024 × 1024 = 50331648 bytes: the whole data file, not the interrupted part.
  EXPECT_EQ(fs::file_size(Remote("inbox") + "/" + incremental.DataFileName()), 48u * 1024 * 1024);
  EXPECT_EQ(StatusOf(incremental), TExportStatus::SENT);
}

// A server whose certificate no trusted root vouches for is refused, and
// the step ends with the reason.
TEST_P(TransferFailures, AnUntrustedServerCertificateIsRefused) {
  // Points the trusted roots at another CA, so the server's certificate does not verify.
  options_.TrustedRootFile = Testing::FtpVariable("QUILLOMAR_TEST_FTP_OTHER_CA");
  WriteWholeFile(Remote("outbox") + "/12_3_" + kOlderID + ".rsp", "response");
  try {
    ReceiveResponseSet(*worker_, homeDir_, options_);
    FAIL() << "no error";
  } catch (const EReplicationCommError& failure) {
    EXPECT_NE(std::string(failure.what()).find("certificate verify failed"), std::string::npos)
        << failure.what();
  }
  // The step failed at the certificate check, before any download or deletion, so the remote
  // response is still there.
  EXPECT_TRUE(FilesIn(homeDir_.InboxFolder()).empty());
  EXPECT_EQ(FilesIn(Remote("outbox")).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Sites, TransferFailures,
                         ::testing::Values(TSiteCase{"Tls", TTestFtpPort::MAIN, true, true}),
                         [](const ::testing::TestParamInfo<TSiteCase>& info) {
                           return info.param.Name;
                         });

// With no FTP site configured, both steps return at once, before any connection or database use,
// and log at critical level, shown as 0.
TEST(TransferStepsWithoutSite, DoNothingAndSaySo) {
  Testing::TSQLiteTestDatabase database;
  TProfile profile;
  profile.Database.SID = database.Identifier();
  TWorker worker(profile);
  std::string log;
  worker.Events.OnLog = [&](TWorker&, TLoggingLevel level, const std::string&,
                            const std::string& text, const THomeDirConfig*) {
    log += std::to_string(static_cast<int>(level)) + " " + text + "\n";
  };
  THomeDirConfig homeDir;
  TDM dm;
  EXPECT_TRUE(ReceiveResponseSet(worker, homeDir).empty());
  EXPECT_EQ(SendOutbox(worker, dm, homeDir), 0);
  EXPECT_EQ(log,
            "0 No FTP site is configured; nothing is received\n"
            "0 No FTP site is configured; nothing is sent\n");
}

}  // namespace
}  // namespace Quillomar
