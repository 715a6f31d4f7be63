#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/ftp/ftp_listing.h"
#include "exchange/ftp/net_stream.h"

namespace Quillomar {

class TTlsContext;

inline constexpr int kDefaultFtpTimeoutMs = 60000;

// Where and how to connect.
struct TFtpSettings {
  std::string Host;
  uint16_t Port = 21;
  std::string Username;
  std::string Password;
  // Passive data connections (EPSV, then PASV); active ones (PORT, EPRT) otherwise.
  bool Passive = true;
  // Explicit TLS (AUTH TLS) on the control connection, PROT P on the data connections.
  bool UseTLS = false;
  // Client certificate and key (PEM), with UseTLS; the key may be encrypted with KeyPassword.
  std::string CertFile;
  std::string KeyFile;
  std::string KeyPassword;
  // Roots that may vouch for the server's certificate; empty: the system's store.
  std::string TrustedRootFile;
  // MODE Z whenever the server lists it in FEAT.
  bool AllowModeZ = true;
  // Uploads in MODE Z too. Off by default: ProFTPD 1.3.8 takes compressed
  // uploads in at about 80 KB/s (it pauses 200 ms after each 16 KB read).
  bool CompressUploads = false;
  // MLSD whenever the server lists MLST in FEAT; LIST otherwise.
  bool AllowMlsd = true;
  // Longest wait for any progress: connect, reply, each part of a transfer.
  int TimeoutMs = kDefaultFtpTimeoutMs;
};

// A small FTP client: one control connection, binary transfers, explicit
// TLS with session reuse on the data connections, MODE Z, MLSD or LIST.
// Every failure is an EFtpError naming the server and the command; after a
// failed transfer the connection is given up (closed without QUIT).
class TFtpClient {
 public:
  explicit TFtpClient(TFtpSettings settings);
  // Sends QUIT when the connection is still in order; failures are dropped.
  ~TFtpClient();
  TFtpClient(const TFtpClient&) = delete;
  TFtpClient& operator=(const TFtpClient&) = delete;

  // Each command and reply as a log line (the password never appears).
  std::function<void(const std::string& line)> OnTrace;
  // Bytes of the file moved so far by the current download or upload.
  std::function<void(uint64_t bytes)> OnProgress;

  // Connects, secures, logs in, reads FEAT, switches to binary and to MODE Z.
  void Connect();
  void ChangeDirectory(const std::string& folder);
  // The entries of the current folder (MLSD when FEAT lists MLST, LIST otherwise).
  std::vector<TRemoteEntry> List();
  // RETR into the local file, replacing what it held.
  void Download(const std::string& remoteName, const std::string& localPath);
  // STOR from the local file, replacing a remote file of that name.
  void Upload(const std::string& localPath, const std::string& remoteName);
  void Delete(const std::string& remoteName);
  void Rename(const std::string& from, const std::string& to);
  // QUIT and close.
  void Quit();

  // What the connection turned out to be.
  const std::vector<std::string>& Features() const { return features_; }
  bool ServerOffersModeZ() const { return offersModeZ_; }
  bool ServerOffersMlst() const { return offersMlst_; }
  // MODE Z in use for downloads and listings (and uploads with CompressUploads).
  bool ModeZ() const { return modeZ_; }
  std::string TlsVersion() const;
  std::string ServerCertificateSubject() const;
  // "host:port", the server as messages name it.
  const std::string& ServerName() const { return serverName_; }

 private:
  struct TReply {
    int Code = 0;
    std::string Text;
  };

  void Login();
  void Send(const std::string& command, const std::string& shown);
  TReply ReadReply();
  std::string ReadLine();
  // Sends a command and requires a reply of the class `expected` (2, 3).
  TReply Command(const std::string& command, int expected, const std::string& shown = {});
  [[noreturn]] void Refused(const std::string& shown, const TReply& reply) const;

  // Opens the data connection for a transfer command and runs `transfer`
  // on it; reads the final reply.
  void Transfer(const std::string& command, bool compressed,
                const std::function<void(TNetStream&)>& transfer);
  TNetStream ConnectPassive();
  void ReceiveAll(TNetStream& data, const std::function<void(const char*, size_t)>& sink);
  void SendAll(TNetStream& data, const std::function<size_t(char*, size_t)>& source);
  static void CheckName(const std::string& name);

  TFtpSettings settings_;
  std::string serverName_;
  std::unique_ptr<TTlsContext> tls_;
  TNetStream control_;
  std::string buffer_;
  size_t bufferStart_ = 0;
  bool healthy_ = false;
  bool epsvRefused_ = false;
  std::vector<std::string> features_;
  bool offersModeZ_ = false;
  bool offersMlst_ = false;
  // MODE Z in use for downloads and listings; the mode the server is in now.
  bool modeZ_ = false;
  bool zActive_ = false;
};

}  // namespace Quillomar
