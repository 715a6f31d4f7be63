#pragma once

// Test support: a server and a client of the reference deployment that
// exchange through the test FTP server, each with its own database, keys,
// profile and folders, as two real sites would.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/signers.h"
#include "db/dmodule.h"
#include "db/sample_deployment.h"
#include "db/site_schema.h"
#include "db/sql/statement.h"
#include "db/sql/test_databases.h"
#include "exchange/client_replication.h"
#include "exchange/ftp/test_ftp_server.h"
#include "exchange/server_replication.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar::Testing {

inline constexpr uint16_t kTestIssuer = 12;
inline constexpr uint16_t kTestBranch = 3;
inline constexpr const char* kTestClientGUID = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

// The key texts of both sites, made once per test program.
struct TSiteKeyTexts {
  std::string ServerPrivate, ServerPublic, ClientPrivate, ClientPublic;
};

inline const TSiteKeyTexts& SiteKeyTexts() {
  static const TSiteKeyTexts keys = [] {
    TCryptoProvider provider;
    TSiteKeyTexts texts;
    TPrivateKey server(provider);
    server.Generate(1024);
    texts.ServerPrivate = server.SaveToText();
    texts.ServerPublic = server.PublicKeyText();
    TPrivateKey client(provider);
    client.Generate(1024);
    texts.ClientPrivate = client.SaveToText();
    texts.ClientPublic = client.PublicKeyText();
    return texts;
  }();
  return keys;
}

// The reference deployment's meta configuration, signed by the test authority.
inline std::string SignedTestMetaConfig() {
  TCryptoProvider provider;
  TPrivateKey authority(provider);
  authority.LoadFromFile(QM_SOURCE_DIR "/src/crypto/keys/test-authority.key");
  return SignEmbedded(provider, authority, ReadWholeFile(QM_SOURCE_DIR "/deploy/metaconfig.xml"));
}

// One database with the site schema and the reference deployment's tables
// and sample rows.
inline void InstallTestSite(const std::string& identifier, uint16_t emitentID, uint16_t filialID) {
  TDbSession session;
  session.Connect("", "", identifier);
  TDbTransaction transaction(session);
  InstallSiteSchema(session, emitentID, filialID, "1.0");
  InstallSampleDeployment(session);
  transaction.Commit();
}

// A server (its database of the given kind) and one client (SQLite).
template <class ServerDatabase>
class TExchangeSites {
 public:
  TExchangeSites() {
    const TSiteKeyTexts& keys = SiteKeyTexts();
    std::string metaPath = folder_ / "metaconfig.met";
    WriteWholeFile(metaPath, SignedTestMetaConfig());

    InstallTestSite(serverDatabase_.Identifier(), kTestIssuer, 0);
    Server.ProfileName = "server";
    Server.Replication.Role = TReplicationRole::SERVER;
    Server.Database.SID = serverDatabase_.Identifier();
    Server.Replication.ExchangeKey = keys.ServerPrivate;
    THomeDirConfig& clientHome = Server.Replication.HomeDirs.Add();
    clientHome.EmitentID = kTestIssuer;
    clientHome.FilialID = kTestBranch;
    clientHome.ClientGUID = kTestClientGUID;
    clientHome.Path = ftpUser_.Home();
    clientHome.ExchangeCertificate = keys.ClientPublic;
    // The client's login reaches the two folders it exchanges through.
    TTestFtpUser::MakeFolder(clientHome.InboxFolder());
    TTestFtpUser::MakeFolder(clientHome.OutboxFolder());

    InstallTestSite(clientDatabase_.Identifier(), kTestIssuer, kTestBranch);
    Client.ProfileName = "client";
    Client.Replication.Role = TReplicationRole::CLIENT;
    Client.Database.SID = clientDatabase_.Identifier();
    Client.Replication.ExchangeKey = keys.ClientPrivate;
    Client.Replication.ExchangeCertificate = keys.ServerPublic;
    Client.Replication.MetaFile = metaPath;
    Client.Replication.HomeDir.EmitentID = kTestIssuer;
    Client.Replication.HomeDir.FilialID = kTestBranch;
    Client.Replication.HomeDir.ClientGUID = kTestClientGUID;
    Client.Replication.HomeDir.Path = folder_ / "client";
    TFTPSiteConfig& site = Client.FTPSites.Add();
    TFtpSettings settings = ftpUser_.Settings();
    site.Description = "test";
    site.Host = settings.Host;
    site.Port = settings.Port;
    site.Username = settings.Username;
    site.Password = settings.Password;
    site.Passive = true;
    site.IsCurrentServer = 2;
  }

  const THomeDirConfig& ServerSideHome() { return Server.Replication.HomeDirs[0]; }
  const THomeDirConfig& ClientSideHome() { return Client.Replication.HomeDir; }

  // One client cycle; true when the server asked for a correction.
  bool RunClient(TClientCycleMode mode = TClientCycleMode::ORDINARY) {
    TClientReplication client(Client);
    client.Merge = Merge;
    client.Transfer = Transfer;
    client.Events.OnLog = CollectLog();
    bool correctionNeeded = false;
    client.Execute(mode, 0, kLowerSentinelDate, kUpperSentinelDate, correctionNeeded);
    return correctionNeeded;
  }
  void RunServer() {
    TServerReplication server(Server);
    server.Events.OnLog = CollectLog();
    server.Execute();
  }

  // Changes committed as any application makes them.
  void ChangeClient(const std::string& sql) { Change(clientDatabase_.Identifier(), sql); }
  void ChangeServer(const std::string& sql) { Change(serverDatabase_.Identifier(), sql); }

  // The rows of a table, ordered by its key, each as its values' text.
  std::vector<std::string> ClientRows(const std::string& table) {
    return Rows(clientDatabase_.Identifier(), table);
  }
  std::vector<std::string> ServerRows(const std::string& table) {
    return Rows(serverDatabase_.Identifier(), table);
  }
  // One value of the server's or client's database.
  std::string ServerValue(const std::string& query) {
    return Value(serverDatabase_.Identifier(), query);
  }
  std::string ClientValue(const std::string& query) {
    return Value(clientDatabase_.Identifier(), query);
  }

  bool Available() const { return serverDatabase_.Available(); }

  // The client's FTP login on the test server.
  const TTestFtpUser& FtpUser() const { return ftpUser_; }
  // A scratch folder of the two sites.
  const TTestFolder& Folder() const { return folder_; }

  // A log handler that keeps every entry in LogLines, "<source>: <text>",
  // and shows it to WatchLog.
  TWorkerLogEvent CollectLog() {
    return [this](TWorker&, TLoggingLevel, const std::string& source, const std::string& text,
                  const THomeDirConfig*) {
      LogLines.push_back(source + ": " + text);
      if (WatchLog) WatchLog(LogLines.back());
    };
  }

  TProfile Server;
  TProfile Client;
  TMergeHandler Merge;
  // How the client's transfer steps connect.
  TTransferOptions Transfer;
  std::vector<std::string> LogLines;
  // Sees each log entry as it is made: a test acts at a chosen moment of a cycle.
  std::function<void(const std::string& line)> WatchLog;

 private:
  static void Change(const std::string& identifier, const std::string& sql) {
    TDbSession session;
    session.Connect("", "", identifier);
    session.ExecuteScript(sql);
    session.Commit();
  }

  static std::vector<std::string> Rows(const std::string& identifier, const std::string& table) {
    TDbSession session;
    session.Connect("", "", identifier);
    TDbQuery query(session, "SELECT * FROM \"" + table + "\" ORDER BY \"ID\"");
    query.Open();
    std::vector<std::string> rows;
    while (query.Next()) {
      std::string row;
      for (size_t c = 0; c < query.Columns().size(); ++c)
        row += (c ? "|" : "") + (query.IsNull(c) ? std::string("NULL") : query.AsText(c));
      rows.push_back(row);
    }
    return rows;
  }

  static std::string Value(const std::string& identifier, const std::string& sql) {
    TDbSession session;
    session.Connect("", "", identifier);
    TDbQuery query(session, sql);
    return !query.OpenFirst() || query.IsNull(0) ? std::string("NULL") : query.AsText(0);
  }

  TTestFolder folder_;
  TTestFtpUser ftpUser_;
  TSQLiteTestDatabase clientDatabase_;
  ServerDatabase serverDatabase_;
};

}  // namespace Quillomar::Testing
