#pragma once

// Test support: the ProFTPD server that scripts/with-test-services starts.
// Each test makes a user of its own, so tests running side by side never
// see each other's files. Without the server's variables the tests skip,
// except under CI, where they fail.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "exchange/ftp/ftp_client.h"

namespace Quillomar::Testing {

inline std::string FtpVariable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline bool TestFtpServerAvailable() {
  return !FtpVariable("QUILLOMAR_TEST_FTP_HOST").empty();
}

#define QUILLOMAR_REQUIRE_FTP_SERVER()                                               \
  do {                                                                               \
    if (!::Quillomar::Testing::TestFtpServerAvailable()) {                           \
      if (::Quillomar::Testing::FtpVariable("CI") == "true")                         \
        FAIL() << "QUILLOMAR_TEST_FTP_HOST is not set under CI";                     \
      GTEST_SKIP() << "No test FTP server (QUILLOMAR_TEST_FTP_HOST is not set; run " \
                      "the tests through scripts/with-test-services)";               \
    }                                                                                \
  } while (false)

// Which of the server's three faces to use.
enum class TTestFtpPort { MAIN, CLIENT_CERT, NO_MODE_Z };

// A user of its own on the test server, with an empty home.
class TTestFtpUser {
 public:
  // Without a test server (the test skips) there is no user.
  TTestFtpUser() {
    if (!TestFtpServerAvailable()) return;
    static std::atomic<int> counter{0};
    name_ = "qm" + std::to_string(getpid()) + "x" + std::to_string(counter++);
    home_ = FtpVariable("QUILLOMAR_TEST_FTP_HOMES") + "/" + name_;
    MakeFolder(home_);
    std::string line = name_ + ":" + FtpVariable("QUILLOMAR_TEST_FTP_PASSWORD_HASH") + ":" +
                       FtpVariable("QUILLOMAR_TEST_FTP_UID") + ":" +
                       FtpVariable("QUILLOMAR_TEST_FTP_GID") + "::" + home_ + ":/bin/false\n";
    // One append of one line: safe beside other tests adding theirs.
    int fd = ::open(FtpVariable("QUILLOMAR_TEST_FTP_USERS").c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      throw std::runtime_error("Cannot add a user to the test FTP server");
    ::close(fd);
  }
  ~TTestFtpUser() {
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }
  TTestFtpUser(const TTestFtpUser&) = delete;
  TTestFtpUser& operator=(const TTestFtpUser&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Home() const { return home_; }

  // The pids of the server's session processes logged in as this user.
  std::vector<pid_t> Sessions() const {
    std::vector<pid_t> pids;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator("/proc")) {
      std::ifstream file(entry.path() / "cmdline");
      std::string cmdline((std::istreambuf_iterator<char>(file)), {});
      if (cmdline.rfind("proftpd: " + name_ + " ", 0) == 0)
        pids.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return pids;
  }

  // A folder the server's user may write in.
  static void MakeFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    if (::chown(path.c_str(), static_cast<uid_t>(std::stoul(FtpVariable("QUILLOMAR_TEST_FTP_UID"))),
                static_cast<gid_t>(std::stoul(FtpVariable("QUILLOMAR_TEST_FTP_GID")))) != 0 &&
        geteuid() == 0)
      throw std::runtime_error("Cannot hand " + path + " to the test FTP user");
  }

  // Settings that log this user in; TLS as the port demands, trusting the test CA.
  TFtpSettings Settings(TTestFtpPort port = TTestFtpPort::MAIN, bool useTls = false) const {
    TFtpSettings settings;
    settings.Host = FtpVariable("QUILLOMAR_TEST_FTP_HOST");
    const char* variable = port == TTestFtpPort::CLIENT_CERT ? "QUILLOMAR_TEST_FTP_CERT_PORT"
                           : port == TTestFtpPort::NO_MODE_Z ? "QUILLOMAR_TEST_FTP_NOZ_PORT"
                                                             : "QUILLOMAR_TEST_FTP_PORT";
    settings.Port = static_cast<uint16_t>(std::stoul(FtpVariable(variable)));
    settings.Username = name_;
    settings.Password = FtpVariable("QUILLOMAR_TEST_FTP_PASSWORD");
    settings.UseTLS = useTls || port == TTestFtpPort::CLIENT_CERT;
    settings.TrustedRootFile = FtpVariable("QUILLOMAR_TEST_FTP_CA");
    if (port == TTestFtpPort::CLIENT_CERT) {
      settings.CertFile = FtpVariable("QUILLOMAR_TEST_FTP_CLIENT_CERT");
      settings.KeyFile = FtpVariable("QUILLOMAR_TEST_FTP_CLIENT_KEY");
      settings.KeyPassword = FtpVariable("QUILLOMAR_TEST_FTP_CLIENT_KEY_PASSWORD");
    }
    settings.TimeoutMs = 10000;
    return settings;
  }

 private:
  std::string name_;
  std::string home_;
};

}  // namespace Quillomar::Testing
