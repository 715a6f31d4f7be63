/*
 * Opens TCP connections whose sockets never block, optionally wrapped in TLS, and listens for the
 * one data connection of active mode. Every way in (Connect, Adopt, Accept) ends in Adopt, which
 * takes ownership of the descriptor and makes it non-blocking. StartTls then lays an SSL object
 * over that same descriptor. ReadSome and WriteAll use TLS when it is present and raw calls
 * otherwise, calling Wait whenever the socket or OpenSSL reports it would block. Each failure or
 * timeout becomes an EFtpError worded with the stream's what_ text, and Close (also run by the
 * destructor) releases the SSL object before the descriptor.
 */
#include "exchange/ftp/net_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "exchange/ftp/ftp_error.h"

namespace Quillomar {
namespace {

// Formats a timeout for error messages: whole seconds when it divides by 1000 (10000 gives "10
// s"), otherwise milliseconds (1500 gives "1500 ms").
std::string Seconds(int timeoutMs) {
  return timeoutMs % 1000 == 0 ? std::to_string(timeoutMs / 1000) + " s"
                               : std::to_string(timeoutMs) + " ms";
}

// With O_NONBLOCK, connect, read and send return at once, so all waiting happens in poll under the
// stream's timeout. TCP_NODELAY is set too, and a failure to set it is ignored, so small writes
// are not held back by Nagle's algorithm.
void MakeNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0)
    throw EFtpError("Cannot make a socket non-blocking: " + SystemErrorText(errno));
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// connect and bind need the exact size of the concrete address type. Any family other than
// AF_INET6 is sized as IPv4.
socklen_t AddressLength(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// True when host parses as a numeric IPv4 or IPv6 address. The buffer has the size of the larger
// in6_addr, so either parse fits. StartTls uses this to choose address matching over name
// matching.
bool IsAddressLiteral(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

// Drains the whole OpenSSL error queue, joining the entries with "; ". It prefers each entry's
// bare reason and falls back to the formatted code text when there is none. An empty queue gives
// empty text, which TlsFailure treats as the sign to find another reason.
std::string OpenSslErrorText() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    const char* reason = ERR_reason_error_string(code);
    if (!text.empty()) text += "; ";
    text += reason ? reason : buffer;
  }
  return text;
}

std::string AddressText(const sockaddr_storage& address) {
  // The buffer starts empty, so a failed inet_ntop yields "" rather than garbage.
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
              sizeof text);
  else
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  return text;
}

uint16_t AddressPort(const sockaddr_storage& address) {
  // Ports are stored in network byte order; ntohs turns them into host order.
  return ntohs(address.ss_family == AF_INET6
                   ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                   : reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

void SetAddressPort(sockaddr_storage& address, uint16_t port) {
  if (address.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
  else
    reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
}

TNetStream::~TNetStream() {
  Close();
}

TNetStream::TNetStream(TNetStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      timeoutMs_(other.timeoutMs_),
      what_(std::move(other.what_)) {}

TNetStream& TNetStream::operator=(TNetStream&& other) noexcept {
  if (this != &other) {
    // Releases this stream's own connection first; otherwise its descriptor and SSL object would
    // leak when overwritten.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    ssl_ = std::exchange(other.ssl_, nullptr);
    timeoutMs_ = other.timeoutMs_;
    what_ = std::move(other.what_);
  }
  return *this;
}

// The descriptor is stored before MakeNonBlocking can throw, so the local stream's destructor
// still closes it on that failure.
TNetStream TNetStream::Adopt(int descriptor, int timeoutMs, std::string what) {
  TNetStream stream;
  stream.fd_ = descriptor;
  stream.timeoutMs_ = timeoutMs;
  stream.what_ = std::move(what);
  MakeNonBlocking(descriptor);
  return stream;
}

TNetStream TNetStream::Connect(const sockaddr_storage& address, int timeoutMs,
                               const std::string& what) {
  int fd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw EFtpError("Cannot open a socket for " + what + ": " + SystemErrorText(errno));
  // Adopting before connect means any throw below closes the socket through the stream's
  // destructor.
  TNetStream stream = Adopt(fd, timeoutMs, what);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), AddressLength(address)) != 0) {
    // On a non-blocking socket, EINPROGRESS is the normal answer. Writability then signals that
    // the attempt has finished, and SO_ERROR gives its outcome (0 on success, for example
    // ECONNREFUSED on refusal).
    if (errno != EINPROGRESS)
      throw EFtpError("Cannot connect to " + what + ": " + SystemErrorText(errno));
    stream.Wait(POLLOUT, "connecting");
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) throw EFtpError("Cannot connect to " + what + ": " + SystemErrorText(error));
  }
  return stream;
}

// Resolves the host for both IPv4 and IPv6 and tries the results in resolver order, returning the
// first connection that succeeds. Only the last failure's message survives and is rethrown.
TNetStream TNetStream::Connect(const std::string& host, uint16_t port, int timeoutMs,
                               const std::string& what) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int code = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (code != 0) throw EFtpError("Cannot find the address of " + what + ": " + gai_strerror(code));
  std::string failures;
  for (addrinfo* entry = found; entry; entry = entry->ai_next) {
    sockaddr_storage address{};
    // sockaddr_storage is large enough for any family's address, so each result can go through the
    // address overload.
    std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
    try {
      TNetStream stream = Connect(address, timeoutMs, what);
      freeaddrinfo(found);
      return stream;
    } catch (const EFtpError& error) {
      failures = error.what();
    }
  }
  freeaddrinfo(found);
  throw EFtpError(failures.empty() ? "Cannot connect to " + what : failures);
}

// Any ready count returns, including error or hang-up events, and the following I/O call reports
// the actual error. An interrupted poll is restarted with the full timeout again.
void TNetStream::Wait(short events, const char* doing) const {
  pollfd entry{fd_, events, 0};
  for (;;) {
    int ready = poll(&entry, 1, timeoutMs_);
    if (ready > 0) return;
    if (ready == 0)
      throw EFtpError("No progress from " + what_ + " within " + Seconds(timeoutMs_) + " while " +
                      doing);
    if (errno != EINTR)
      throw EFtpError("Waiting for " + what_ + " failed: " + SystemErrorText(errno));
  }
}

// Builds the reason from the OpenSSL queue. When a TLS-level failure comes with a failed
// certificate check, the verification reason is appended. With no queued reason, an
// SSL_ERROR_SYSCALL with errno set gives the system's text, and anything else is taken as the peer
// closing. It always throws.
void TNetStream::TlsFailure(const char* doing, int code) const {
  std::string reason = OpenSslErrorText();
  if (code == SSL_ERROR_SSL && ssl_ && SSL_get_verify_result(ssl_) != X509_V_OK)
    reason += " (" + std::string(X509_verify_cert_error_string(SSL_get_verify_result(ssl_))) + ")";
  if (reason.empty())
    reason = code == SSL_ERROR_SYSCALL && errno != 0 ? SystemErrorText(errno)
                                                     : "the connection was closed";
  throw EFtpError("TLS failure with " + what_ + " while " + doing + ": " + reason);
}

void TNetStream::StartTls(SSL_CTX* context, const std::string& host, SSL_SESSION* session) {
  // Clears stale queue entries so that a failure here is not reported with reasons left over from
  // earlier calls.
  ERR_clear_error();
  ssl_ = SSL_new(context);
  if (!ssl_) throw EFtpError("Cannot start TLS with " + what_ + ": " + OpenSslErrorText());
  SSL_set_fd(ssl_, fd_);
  // An address literal is matched against the certificate's IP entries and sent without SNI, which
  // carries only host names. A name is sent as SNI and also checked against the certificate.
  if (IsAddressLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
  }
  if (session) SSL_set_session(ssl_, session);
  // The handshake runs in steps on the non-blocking socket, each time waiting in the direction
  // OpenSSL asks for, until it succeeds or fails.
  for (;;) {
    int result = SSL_connect(ssl_);
    if (result == 1) return;
    int code = SSL_get_error(ssl_, result);
    if (code == SSL_ERROR_WANT_READ)
      Wait(POLLIN, "negotiating TLS");
    else if (code == SSL_ERROR_WANT_WRITE)
      Wait(POLLOUT, "negotiating TLS");
    else
      TlsFailure("negotiating TLS", code);
  }
}

size_t TNetStream::ReadSome(void* buffer, size_t size) {
  for (;;) {
    if (ssl_) {
      size_t got = 0;
      ERR_clear_error();
      int result = SSL_read_ex(ssl_, buffer, size, &got);
      if (result == 1) return got;
      int code = SSL_get_error(ssl_, result);
      // A TLS close notification from the peer ends the stream, reported as 0 just like a plain
      // EOF.
      if (code == SSL_ERROR_ZERO_RETURN) return 0;
      if (code == SSL_ERROR_WANT_READ)
        Wait(POLLIN, "receiving");
      else if (code == SSL_ERROR_WANT_WRITE)
        Wait(POLLOUT, "receiving");
      else
        TlsFailure("receiving", code);
    } else {
      ssize_t got = read(fd_, buffer, size);
      // A plain read returning 0 is end of stream and passes through; EINTR loops and retries the
      // read.
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        Wait(POLLIN, "receiving");
      else if (errno != EINTR)
        throw EFtpError("Receiving from " + what_ + " failed: " + SystemErrorText(errno));
    }
  }
}

// Loops until every byte is out, advancing past partial sends. For example, if 4096 of 10000 bytes
// are accepted, the remaining 5904 are sent next.
void TNetStream::WriteAll(const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    if (ssl_) {
      size_t sent = 0;
      ERR_clear_error();
      int result = SSL_write_ex(ssl_, next, size, &sent);
      if (result == 1) {
        next += sent;
        size -= sent;
        continue;
      }
      int code = SSL_get_error(ssl_, result);
      if (code == SSL_ERROR_WANT_WRITE)
        Wait(POLLOUT, "sending");
      else if (code == SSL_ERROR_WANT_READ)
        Wait(POLLIN, "sending");
      else
        TlsFailure("sending", code);
    } else {
      // MSG_NOSIGNAL makes writing to a closed peer fail with EPIPE instead of raising SIGPIPE,
      // which would end the process.
      ssize_t sent = send(fd_, next, size, MSG_NOSIGNAL);
      if (sent >= 0) {
        next += sent;
        size -= static_cast<size_t>(sent);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        Wait(POLLOUT, "sending");
      } else if (errno != EINTR) {
        throw EFtpError("Sending to " + what_ + " failed: " + SystemErrorText(errno));
      }
    }
  }
}

void TNetStream::Close() noexcept {
  if (ssl_) {
    // One close notification, with a bounded wait for room to send it; the
    // peer's answer is not awaited (a MODE Z upload may see data after it).
    for (int tries = 0; tries < 4; ++tries) {
      int result = SSL_shutdown(ssl_);
      // A result of 0 or 1 means the notification went out. Only an SSL_ERROR_WANT_WRITE leads to
      // another wait, up to four tries.
      if (result >= 0) break;
      int code = SSL_get_error(ssl_, result);
      if (code != SSL_ERROR_WANT_WRITE) break;
      pollfd entry{fd_, POLLOUT, 0};
      if (poll(&entry, 1, timeoutMs_) <= 0) break;
    }
    // Empties the queue of shutdown errors so a later OpenSslErrorText does not report them.
    ERR_clear_error();
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

sockaddr_storage TNetStream::PeerAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // The result is not checked: on failure the zeroed address, with family 0, is returned.
  getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

sockaddr_storage TNetStream::LocalAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

TNetListener::~TNetListener() {
  if (fd_ >= 0) ::close(fd_);
}

TNetListener::TNetListener(TNetListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      timeoutMs_(other.timeoutMs_),
      what_(std::move(other.what_)) {}

TNetListener& TNetListener::operator=(TNetListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    timeoutMs_ = other.timeoutMs_;
    what_ = std::move(other.what_);
  }
  return *this;
}

// Binds with port 0 so the system picks a free one, which Address then reveals. Backlog 1 fits the
// single data connection expected. On a throw, the listener's destructor closes the socket.
TNetListener TNetListener::Listen(const sockaddr_storage& local, int timeoutMs, std::string what) {
  TNetListener listener;
  listener.timeoutMs_ = timeoutMs;
  listener.what_ = std::move(what);
  listener.fd_ = socket(local.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener.fd_ < 0)
    throw EFtpError("Cannot open a socket for " + listener.what_ + ": " + SystemErrorText(errno));
  sockaddr_storage address = local;
  SetAddressPort(address, 0);
  if (bind(listener.fd_, reinterpret_cast<const sockaddr*>(&address), AddressLength(address)) !=
          0 ||
      listen(listener.fd_, 1) != 0)
    throw EFtpError("Cannot listen for " + listener.what_ + ": " + SystemErrorText(errno));
  return listener;
}

sockaddr_storage TNetListener::Address() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  return address;
}

TNetStream TNetListener::Accept() {
  // Waits for the server to connect, restarting after EINTR, under the same timeout the resulting
  // stream will use.
  pollfd entry{fd_, POLLIN, 0};
  for (;;) {
    int ready = poll(&entry, 1, timeoutMs_);
    if (ready > 0) break;
    if (ready == 0)
      throw EFtpError("The server did not open " + what_ + " within " + Seconds(timeoutMs_));
    if (errno != EINTR)
      throw EFtpError("Waiting for " + what_ + " failed: " + SystemErrorText(errno));
  }
  int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) throw EFtpError("Cannot accept " + what_ + ": " + SystemErrorText(errno));
  // Adopt sets O_NONBLOCK on the accepted socket, and the stream takes over the listener's timeout
  // and what_ text.
  return TNetStream::Adopt(fd, timeoutMs_, what_);
}

}  // namespace Quillomar
