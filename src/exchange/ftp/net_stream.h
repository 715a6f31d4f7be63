#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <openssl/ssl.h>

namespace Quillomar {

// One TCP connection, optionally wrapped in TLS. The socket never blocks:
// every wait (connect, handshake, read, write) ends after `timeoutMs` without
// progress with an EFtpError naming `what`, so a dead link never hangs.
class TNetStream {
 public:
  TNetStream() = default;
  ~TNetStream();
  TNetStream(TNetStream&& other) noexcept;
  TNetStream& operator=(TNetStream&& other) noexcept;
  TNetStream(const TNetStream&) = delete;
  TNetStream& operator=(const TNetStream&) = delete;

  // Tries each address of the host in turn; `what` names the connection in errors.
  static TNetStream Connect(const std::string& host, uint16_t port, int timeoutMs,
                            const std::string& what);
  // The same to one numeric address.
  static TNetStream Connect(const sockaddr_storage& address, int timeoutMs,
                            const std::string& what);
  // Takes over a connected socket.
  static TNetStream Adopt(int descriptor, int timeoutMs, std::string what);

  // Client side of a TLS handshake; `host` is checked against the server's
  // certificate (a name, or an address literal), and `session`, when given,
  // is offered for reuse.
  void StartTls(SSL_CTX* context, const std::string& host, SSL_SESSION* session);
  bool IsTls() const { return ssl_ != nullptr; }
  SSL* Tls() const { return ssl_; }

  // Reads what is there, waiting for at least one byte; 0 at the end of the stream.
  size_t ReadSome(void* buffer, size_t size);
  void WriteAll(const void* data, size_t size);
  // Sends the TLS close notification (never waiting for the peer's) and
  // closes; failures are dropped, the transfer's outcome being the reply.
  void Close() noexcept;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  sockaddr_storage PeerAddress() const;
  sockaddr_storage LocalAddress() const;
  const std::string& What() const { return what_; }

  // Waits until the socket is ready for `events` (POLLIN, POLLOUT).
  void Wait(short events, const char* doing) const;
  int TimeoutMs() const { return timeoutMs_; }

 private:
  [[noreturn]] void TlsFailure(const char* doing, int code) const;

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  int timeoutMs_ = 60000;
  std::string what_;
};

// A listening socket for an active-mode data connection.
class TNetListener {
 public:
  TNetListener() = default;
  ~TNetListener();
  TNetListener(TNetListener&& other) noexcept;
  TNetListener& operator=(TNetListener&& other) noexcept;
  TNetListener(const TNetListener&) = delete;
  TNetListener& operator=(const TNetListener&) = delete;

  // Listens on `local` (its port replaced by one the system picks).
  static TNetListener Listen(const sockaddr_storage& local, int timeoutMs, std::string what);
  sockaddr_storage Address() const;
  // Waits for the server's connection.
  TNetStream Accept();

 private:
  int fd_ = -1;
  int timeoutMs_ = 60000;
  std::string what_;
};

// The numeric text of an address, and its port.
std::string AddressText(const sockaddr_storage& address);
uint16_t AddressPort(const sockaddr_storage& address);
void SetAddressPort(sockaddr_storage& address, uint16_t port);

// The reason of the last OpenSSL failure, emptying its error queue.
std::string OpenSslErrorText();

}  // namespace Quillomar
