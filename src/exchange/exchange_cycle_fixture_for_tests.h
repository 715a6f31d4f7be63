#pragma once

// Test support: a fixture that runs whole exchange cycles between a server
// and a client of the reference deployment, and what its tests look at.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/automatic_merge.h"
#include "exchange/exchange_sites_for_tests.h"
#include "platform/directory_list.h"

namespace Quillomar::Testing {

// The names of a folder's files, sorted.
inline std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<TDirectoryEntry> entries;
  ListDirectory(folder, entries);
  std::vector<std::string> names;
  for (const TDirectoryEntry& entry : entries)
    if (!entry.IsDirectory) names.push_back(entry.Name);
  std::sort(names.begin(), names.end());
  return names;
}

// The files of a folder with the given suffix.
inline std::vector<std::string> FilesEndingIn(const std::string& folder, std::string_view suffix) {
  std::vector<std::string> names;
  for (const std::string& name : FilesIn(folder))
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      names.push_back(name);
  return names;
}

// A loopback port that refuses every connection: bound, and never listening.
class TRefusingPort {
 public:
  TRefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("Cannot bind a loopback port");
    port_ = ntohs(address.sin_port);
  }
  ~TRefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  TRefusingPort(const TRefusingPort&) = delete;
  TRefusingPort& operator=(const TRefusingPort&) = delete;

  static constexpr const char* kHost = "127.0.0.1";
  uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

template <class ServerDatabase>
class TExchangeCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUILLOMAR_REQUIRE_FTP_SERVER();
    ServerDatabase probe;
    QUILLOMAR_REQUIRE_DATABASE(probe);
    sites_ = std::make_unique<TExchangeSites<ServerDatabase>>();
    sites_->Merge = MergeAutomatically;
  }

  // The cycles' log tells what went wrong.
  void TearDown() override {
    if (HasFailure() && sites_)
      for (const std::string& line : sites_->LogLines) std::cerr << line << "\n";
  }

  TExchangeSites<ServerDatabase>& Sites() { return *sites_; }

  // The chain started as a site starts it: an automatic correction
  // comparison, the server's full answer, the merge, and its confirmation,
  // after which the client sends its first incremental export.
  void StartChain() {
    Sites().RunClient(TClientCycleMode::AUTOMATIC_CORRECTION);  // request sent
    Sites().RunServer();                                        // full export answered
    Sites().RunClient();                                        // merged, correction merge sent
    Exchange();  // imported and replied; confirmed, next export sent
    EXPECT_EQ(LastClientExport().Type, TExportType::INCREMENTAL);
    EXPECT_EQ(LastClientExport().Status, TExportStatus::SENT);
  }

  // The server answers the client's last export; the client applies the
  // answer and sends its next export.
  void Exchange() {
    Sites().RunServer();
    Sites().RunClient();
  }

  // Enough exchanges for every change to reach the other site and be confirmed.
  void RunUntilQuiet() {
    for (int round = 0; round < 3; ++round) Exchange();
  }

  // What a test looks at of the client's last export.
  struct TLastExport {
    std::string ExportID;
    TExportStatus Status = TExportStatus::NEW;
    TExportType Type = TExportType::FULL;
    double FilterDateFrom = 0;
    double FilterDateTo = 0;
  };
  TLastExport LastClientExport() {
    TDbSession session;
    session.Connect("", "", Sites().Client.Database.SID);
    TExportFile last;
    TDM().FindLastExport(session, kTestIssuer, kTestBranch, last);
    return {last.ExportID, last.Status, last.Type, last.FilterDateFrom, last.FilterDateTo};
  }

  // The first column of a query's rows at a site's database.
  static std::vector<std::string> Values(const std::string& database, const std::string& sql) {
    TDbSession session;
    session.Connect("", "", database);
    TDbQuery query(session, sql);
    query.Open();
    std::vector<std::string> values;
    while (query.Next()) values.push_back(query.IsNull(0) ? "NULL" : query.AsText(0));
    return values;
  }

  // Every export one site made reached the other exactly once and in the
  // order made; the newest may still be on its way.
  void ExpectChainsAgree() {
    const std::string& client = Sites().Client.Database.SID;
    const std::string& server = Sites().Server.Database.SID;
    const std::string made = "SELECT export_id FROM qm_export_registry ORDER BY registry_seq";
    const std::string received = "SELECT export_id FROM qm_received_registry ORDER BY registry_seq";
    ExpectReceivedInOrder("client to server", Values(client, made), Values(server, received));
    ExpectReceivedInOrder("server to client", Values(server, made), Values(client, received));
  }

  // The replicated tables hold the same rows at both sites.
  void ExpectSameRowsAtBothSites() {
    for (const char* table : {"T_CUSTOMER", "T_ACCOUNT", "T_PAYMENT"})
      EXPECT_EQ(Sites().ClientRows(table), Sites().ServerRows(table)) << table;
  }

  // Whether a log line contains the text; how often.
  size_t LogCount(const std::string& text) {
    return std::count_if(
        Sites().LogLines.begin(), Sites().LogLines.end(),
        [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  std::unique_ptr<TExchangeSites<ServerDatabase>> sites_;

 private:
  static void ExpectReceivedInOrder(const char* way, const std::vector<std::string>& made,
                                    const std::vector<std::string>& received) {
    bool agrees = received.size() <= made.size() && made.size() - received.size() <= 1 &&
                  std::equal(received.begin(), received.end(), made.begin());
    auto join = [](const std::vector<std::string>& ids) {
      std::string text;
      for (const std::string& id : ids) text += " " + id;
      return text;
    };
    EXPECT_TRUE(agrees) << way << ": made" << join(made) << "; received" << join(received);
  }
};

}  // namespace Quillomar::Testing
