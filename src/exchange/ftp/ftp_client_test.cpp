/*
 * Tests drive TFtpClient against the test FTP server set up by the Testing helpers: TTestFtpUser
 * supplies a user, a home folder and ready settings for a chosen TTestFtpPort, and every test that
 * needs the server begins with QUILLOMAR_REQUIRE_FTP_SERVER. A parameterised round trip covers
 * combinations of TLS, passive or active data connections, MLSD or LIST, and MODE Z on or off. The
 * other tests check that failures raise EFtpError with messages that name the command and the
 * cause and never carry a password. ErrorOf turns a thrown EFtpError into its text, so each check
 * is a substring or exact comparison. The timeout test needs no server and opens its own loopback
 * listener.
 */
#include "exchange/ftp/ftp_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "exchange/ftp/ftp_error.h"
#include "exchange/ftp/test_ftp_server.h"
#include "platform/files.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

using Testing::TTestFtpPort;
using Testing::TTestFtpUser;

// The mt19937 stream depends only on the seed, so a given size and seed give the same bytes on
// every run; random() is drawn only at odd positions, each taking the low 8 bits of a draw, while
// even positions cycle through the nine letters, e.g. i = 0 gives 'q' and i = 4 gives 'l'.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Half random, half repeated text, so that MODE Z has something to squeeze.
  for (size_t i = 0; i < size; ++i)
    bytes[i] = i % 2 ? static_cast<char>(random()) : "quillomar"[i % 9];
  return bytes;
}

// Only EFtpError is caught, so any other exception still fails the test; an action that returns
// normally yields "no error", which contains none of the expected texts, so a missing failure
// shows up in the assertion message.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EFtpError& error) {
    return error.what();
  }
  return "no error";
}

// One row of the mode table: Port picks the server variant, UseTls, Passive and AllowMlsd go into
// TFtpSettings, and ExpectModeZ is what ModeZ() must report after Connect.
struct TModeCase {
  const char* Name;
  TTestFtpPort Port;
  bool UseTls;
  bool Passive;
  bool AllowMlsd;
  bool ExpectModeZ;
};

class FtpClientModes : public ::testing::TestWithParam<TModeCase> {};

// A round trip in each mode: upload, list, download, rename, delete; what
// comes back is what went up, and the connection is what was asked for.
TEST_P(FtpClientModes, RoundTrip) {
  QUILLOMAR_REQUIRE_FTP_SERVER();
  const TModeCase& mode = GetParam();
  TTestFtpUser user;
  TTestFtpUser::MakeFolder(user.Home() + "/outbox");
  TTestFolder local;
  // Three MiB plus 17 bytes: 17 is odd, so no power-of-two chunk size above one divides the size,
  // and each transfer ends on a short final piece.
  const std::string content = RandomBytes(3 * 1024 * 1024 + 17, 7);
  WriteWholeFile(local / "up.exp", content);

  TFtpSettings settings = user.Settings(mode.Port, mode.UseTls);
  settings.Passive = mode.Passive;
  settings.AllowMlsd = mode.AllowMlsd;
  TFtpClient client(settings);
  std::string trace;
  client.OnTrace = [&](const std::string& line) { trace += line + "\n"; };
  uint64_t progress = 0;
  // Keeps only the latest report, so after an upload it must equal the whole file size.
  client.OnProgress = [&](uint64_t bytes) { progress = bytes; };
  client.Connect();
  // ExpectModeZ is false only for the NO_MODE_Z rows, so whether MODE Z is in use follows what the
  // port offers.
  EXPECT_EQ(client.ModeZ(), mode.ExpectModeZ);
  // MLST is offered on every port used here; AllowMlsd only decides which listing command runs,
  // which the trace check below confirms.
  EXPECT_EQ(client.ServerOffersMlst(), true);
  // The TLS version and certificate subject are fixed by the test server's setup; without TLS the
  // reported version is empty.
  if (settings.UseTLS) {
    EXPECT_EQ(client.TlsVersion(), "TLSv1.2");
    EXPECT_EQ(client.ServerCertificateSubject(), "CN=localhost");
  } else {
    EXPECT_EQ(client.TlsVersion(), "");
  }

  client.ChangeDirectory("outbox");
  client.Upload(local / "up.exp", "1_2_AB.exp");
  EXPECT_EQ(progress, content.size());
  // Uploading the same name twice must still leave a single entry of the original size.
  client.Upload(local / "up.exp", "1_2_AB.exp");  // replaces, never appends
  std::vector<TRemoteEntry> entries = client.List();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "1_2_AB.exp");
  EXPECT_FALSE(entries[0].IsDirectory);
  EXPECT_EQ(entries[0].Size, content.size());
  EXPECT_EQ(ReadWholeFile(user.Home() + "/outbox/1_2_AB.exp"), content);

  // The local target already holds other text, so the byte-for-byte comparison below fails if the
  // download appends to it instead of replacing it.
  WriteWholeFile(local / "down.exp", "old content that is longer than nothing");
  client.Download("1_2_AB.exp", local / "down.exp");
  EXPECT_EQ(ReadWholeFile(local / "down.exp"), content);

  client.Rename("1_2_AB.exp", "1_2_AB.met");
  client.Delete("1_2_AB.met");
  // After the rename and the delete, the folder must list as empty, with no current or parent
  // folder entries counted.
  EXPECT_TRUE(client.List().empty());
  // Sent commands appear in the trace with a "> " prefix; the password must never appear there,
  // and the listing command used must match AllowMlsd.
  EXPECT_EQ(trace.find(settings.Password), std::string::npos);
  EXPECT_NE(trace.find(std::string(mode.AllowMlsd ? "> MLSD" : "> LIST")), std::string::npos);
  client.Quit();
}

// The lambda turns each row's Name into the test name, e.g.
// Modes/FtpClientModes.RoundTrip/TlsActiveWithoutModeZ.
INSTANTIATE_TEST_SUITE_P(
    Modes, FtpClientModes,
    ::testing::Values(
        TModeCase{"PlainPassiveModeZ", TTestFtpPort::MAIN, false, true, true, true},
        TModeCase{"PlainActiveList", TTestFtpPort::MAIN, false, false, false, true},
        TModeCase{"TlsPassiveModeZ", TTestFtpPort::MAIN, true, true, true, true},
        TModeCase{"TlsActiveWithoutModeZ", TTestFtpPort::NO_MODE_Z, true, false, true, false},
        TModeCase{"PlainWithoutModeZList", TTestFtpPort::NO_MODE_Z, false, true, false, false},
        TModeCase{"TlsClientCertificate", TTestFtpPort::CLIENT_CERT, true, true, true, true}),
    [](const ::testing::TestParamInfo<TModeCase>& info) { return info.param.Name; });

// A compressed upload over TLS ends cleanly (the close notification is sent
// and nothing after it is awaited). Small: the server takes compressed
// uploads in slowly.
TEST(FtpClient, CompressedUploadOverTls) {
  QUILLOMAR_REQUIRE_FTP_SERVER();
  TTestFtpUser user;
  TTestFolder local;
  const std::string content = RandomBytes(12000, 3);
  WriteWholeFile(local / "up.met", content);
  TFtpSettings settings = user.Settings(TTestFtpPort::MAIN, true);
  settings.CompressUploads = true;
  TFtpClient client(settings);
  client.Connect();
  ASSERT_TRUE(client.ModeZ());
  client.Upload(local / "up.met", "up.met");
  client.Upload(local / "up.met", "again.met");
  EXPECT_EQ(ReadWholeFile(user.Home() + "/up.met"), content);
  EXPECT_EQ(ReadWholeFile(user.Home() + "/again.met"), content);
}

// Whatever is wrong with the server's certificate, or with ours, the
// connection is refused before the login, and the message says why.
TEST(FtpClient, TlsRefusals) {
  QUILLOMAR_REQUIRE_FTP_SERVER();
  TTestFtpUser user;
  // Each case alters the settings of the port that asks for a client certificate and gives a
  // substring the error must contain.
  struct TCase {
    const char* Name;
    std::function<void(TFtpSettings&)> Change;
    const char* Expected;
  } cases[] = {
      {"an unknown issuer",
       [](TFtpSettings& s) {
         s.TrustedRootFile = Testing::FtpVariable("QUILLOMAR_TEST_FTP_OTHER_CA");
       },
       "certificate verify failed (self-signed certificate in certificate chain)"},
      {"an address the certificate does not name", [](TFtpSettings& s) { s.Host = "127.0.0.1"; },
       "certificate verify failed (IP address mismatch)"},
      {"no client certificate where one is required",
       [](TFtpSettings& s) {
         s.CertFile.clear();
         s.KeyFile.clear();
       },
       "TLS failure with the FTP server"},
      {"a wrong key password", [](TFtpSettings& s) { s.KeyPassword = "not-the-key-password-81"; },
       "(is the key password right?)"},
  };
  for (const TCase& c : cases) {
    // Fresh settings for each case, so one change never carries into the next.
    TFtpSettings settings = user.Settings(TTestFtpPort::CLIENT_CERT);
    c.Change(settings);
    TFtpClient client(settings);
    // Connect and List run under one ErrorOf, so the check holds at whichever step the refusal
    // comes.
    std::string error = ErrorOf([&] {
      client.Connect();
      client.List();
    });
    EXPECT_NE(error.find(c.Expected), std::string::npos) << c.Name << ": " << error;
    EXPECT_EQ(error.find(settings.Password), std::string::npos) << c.Name;
    // Only a set key password is looked for, since searching for an empty string finds it at
    // position 0.
    if (!settings.KeyPassword.empty()) {
      EXPECT_EQ(error.find(settings.KeyPassword), std::string::npos) << c.Name;
    }
  }
}

TEST(FtpClient, AWrongPasswordIsRefusedWithoutShowingIt) {
  QUILLOMAR_REQUIRE_FTP_SERVER();
  TTestFtpUser user;
  TFtpSettings settings = user.Settings(TTestFtpPort::MAIN, true);
  // A distinctive wrong password, so any leak into the error message or the trace can be found by
  // search.
  settings.Password = "not-the-password-42";
  TFtpClient client(settings);
  std::string trace;
  client.OnTrace = [&](const std::string& line) { trace += line + "\n"; };
  std::string error = ErrorOf([&] { client.Connect(); });
  // The refusal names the user and carries the server's 530 reply code.
  EXPECT_NE(error.find("refused the login of user \"" + user.Name() + "\": 530"), std::string::npos)
      << error;
  EXPECT_EQ(error.find(settings.Password), std::string::npos);
  EXPECT_EQ(trace.find(settings.Password), std::string::npos);
  // The PASS command is still traced, with its argument masked as ****.
  EXPECT_NE(trace.find("> PASS ****"), std::string::npos);
}

TEST(FtpClient, ErrorRepliesNameTheCommand) {
  QUILLOMAR_REQUIRE_FTP_SERVER();
  TTestFtpUser user;
  TTestFolder local;
  TFtpClient client(user.Settings());
  client.Connect();
  // Refusals read "refused <command>: <reply>", with the server's reply code and text appended.
  EXPECT_NE(ErrorOf([&] {
              client.ChangeDirectory("missing");
            }).find("refused CWD missing: 550 missing: No such file or directory"),
            std::string::npos);
  EXPECT_NE(ErrorOf([&] {
              client.Download("absent.rsp", local / "absent.rsp");
            }).find("refused RETR absent.rsp: 550"),
            std::string::npos);
  // A name containing CR LF is refused with its own message, and the List at the end shows the
  // connection stays usable afterwards.
  EXPECT_NE(ErrorOf([&] { client.Delete("x\r\nDELE y"); }).find("contains a line break"),
            std::string::npos);
  // The password follows the same rule: a fresh client fails in Connect with an exact message that
  // names the user but not the password.
  TFtpSettings injected = user.Settings();
  injected.Password += "\r\nDELE x";
  EXPECT_EQ(
      ErrorOf([&] {
        TFtpClient fresh(injected);
        fresh.Connect();
      }),
      "The password of user \"" + user.Name() + "\" contains a line break or a NUL character");
  // The connection is still in order after refusals.
  EXPECT_TRUE(client.List().empty());
}

// A server that accepts the connection and never says a word: the wait ends
// at the timeout.
TEST(FtpClient, ASilentServerTimesOut) {
  // Nothing ever accepts on this listener, so the kernel completes the handshake and the client
  // connects but never receives a greeting.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0 in the bind so the system picks a free one, which getsockname then reads
  // back.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  TFtpSettings settings;
  settings.Host = "127.0.0.1";
  settings.Port = ntohs(address.sin_port);
  // A short timeout keeps the test quick; the exact message must name the server, the timeout and
  // that the client was receiving.
  settings.TimeoutMs = 300;
  TFtpClient client(settings);
  EXPECT_EQ(ErrorOf([&] { client.Connect(); }),
            "No progress from the FTP server 127.0.0.1:" + std::to_string(settings.Port) +
                " within 300 ms while receiving");
  close(listener);
}

}  // namespace
}  // namespace Quillomar
