/*
 * An FTP client that logs in over a control connection, optionally secured with explicit TLS, and
 * moves listings and files over separate data connections, optionally zlib-compressed with MODE Z.
 * Connect checks the credentials and runs Login. List, Download and Upload each go through
 * Transfer, which sets the transfer mode, opens a passive or active data connection, sends the
 * command, runs the caller's callback and reads the final reply. healthy_ is cleared while a reply
 * is still owed and set again once the dialogue is back in step, so Quit sends QUIT only at a
 * clean point. Every reply is read through ReadLine's buffer, and every refusal becomes an
 * EFtpError through Refused.
 */
#include "exchange/ftp/ftp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <zlib.h>

#include <cctype>
#include <cstring>
#include <utility>

#include <openssl/bio.h>
#include <openssl/x509.h>

#include "exchange/ftp/ftp_error.h"
#include "exchange/ftp/tls_context.h"
#include "platform/env.h"
#include "platform/exception.h"
#include "platform/file_handle.h"

namespace Quillomar {
namespace {

// Size of each data-connection read, of each upload read, and of each zlib output buffer.
constexpr size_t kChunk = 256 * 1024;
// Longest reply line accepted; a whole multi-line reply may grow to four times this.
constexpr size_t kLongestLine = 64 * 1024;
// Largest listing List accepts before it throws.
constexpr size_t kLargestListing = 64 * 1024 * 1024;

// Compares only the first prefix.size() characters, ignoring ASCII case; a text shorter than the
// prefix never matches.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

std::string Trim(std::string_view text) {
  size_t start = 0, end = text.size();
  while (start < end && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(start, end - start));
}

// The numbers in a text, in order ("227 Entering Passive Mode (127,0,0,1,8,9)").
std::vector<long> NumbersIn(std::string_view text) {
  std::vector<long> numbers;
  size_t i = 0;
  while (i < text.size()) {
    if (std::isdigit(static_cast<unsigned char>(text[i]))) {
      long value = 0;
      // Digits stop accumulating once the value reaches 100000, so "1234567" gives 123456 and then
      // 7; this keeps long digit runs from overflowing.
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000)
        value = value * 10 + (text[i++] - '0');
      numbers.push_back(value);
    } else {
      ++i;
    }
  }
  return numbers;
}

// RAII holder so inflateEnd runs even when ReceiveAll throws; stream_ starts zeroed, which tells
// zlib to use its default allocator.
class TInflater {
 public:
  TInflater() {
    if (inflateInit(&stream_) != Z_OK) throw EFtpError("Cannot start zlib decompression");
  }
  ~TInflater() { inflateEnd(&stream_); }
  z_stream& operator*() { return stream_; }

 private:
  z_stream stream_{};
};

// Same RAII pattern for compression in SendAll.
class TDeflater {
 public:
  TDeflater() {
    if (deflateInit(&stream_, Z_DEFAULT_COMPRESSION) != Z_OK)
      throw EFtpError("Cannot start zlib compression");
  }
  ~TDeflater() { deflateEnd(&stream_); }
  z_stream& operator*() { return stream_; }

 private:
  z_stream stream_{};
};

}  // namespace

// serverName_, "host:port", is built once for error messages.
TFtpClient::TFtpClient(TFtpSettings settings)
    : settings_(std::move(settings)),
      serverName_(settings_.Host + ":" + std::to_string(settings_.Port)) {}

// Quit may throw on a broken connection, and a destructor must not, so everything is swallowed.
TFtpClient::~TFtpClient() {
  try {
    Quit();
  } catch (...) {
  }
}

void TFtpClient::Connect() {
  CheckName(settings_.Username);
  // The password is checked here rather than with CheckName so its text never appears in the error
  // message.
  for (char c : settings_.Password)
    if (c == '\r' || c == '\n' || c == '\0')
      throw EFtpError("The password of user \"" + settings_.Username +
                      "\" contains a line break or a NUL character");
  try {
    Login();
  } catch (...) {
    // Half way through, the server may be waiting for anything (a TLS
    // handshake, a password): no QUIT, just the close.
    healthy_ = false;
    throw;
  }
}

void TFtpClient::Login() {
  control_ = TNetStream::Connect(settings_.Host, settings_.Port, settings_.TimeoutMs,
                                 "the FTP server " + serverName_);
  // Stays false through every login step and is set only at the end, so a failure anywhere makes
  // Quit skip QUIT.
  healthy_ = false;
  TReply greeting = ReadReply();
  if (greeting.Code / 100 != 2) Refused("the connection", greeting);
  if (settings_.UseTLS) {
    tls_ = std::make_unique<TTlsContext>(TTlsOptions{settings_.TrustedRootFile, settings_.CertFile,
                                                     settings_.KeyFile, settings_.KeyPassword});
    Command("AUTH TLS", 2);
    control_.StartTls(tls_->Get(), settings_.Host, nullptr);
  }
  const std::string user = "the login of user \"" + settings_.Username + "\"";
  // A 3xx reply such as 331 asks for a password; a direct 2xx skips PASS.
  Send("USER " + settings_.Username, "USER " + settings_.Username);
  TReply reply = ReadReply();
  if (reply.Code / 100 == 3) {
    // The trace shows a masked password.
    Send("PASS " + settings_.Password, "PASS ****");
    reply = ReadReply();
  }
  if (reply.Code / 100 != 2) Refused(user, reply);
  if (settings_.UseTLS) {
    // Under TLS, PBSZ 0 and PROT P make the data connections encrypted as well.
    Command("PBSZ 0", 2);
    Command("PROT P", 2);
  }
  Send("FEAT", "FEAT");
  reply = ReadReply();
  // Only a 211 reply lists features: feature lines start with a space, while the opening "211-"
  // line and closing "211 " line do not.
  if (reply.Code == 211) {
    size_t start = 0;
    while (start < reply.Text.size()) {
      size_t end = reply.Text.find('\n', start);
      if (end == std::string::npos) end = reply.Text.size();
      std::string_view line(reply.Text.data() + start, end - start);
      if (!line.empty() && line[0] == ' ') {
        std::string feature = Trim(line);
        if (StartsWithNoCase(feature, "MLST")) offersMlst_ = true;
        if (StartsWithNoCase(feature, "MODE Z")) offersModeZ_ = true;
        features_.push_back(std::move(feature));
      }
      // On the last line end equals the size, so start passes the end and the loop stops.
      start = end + 1;
    }
  }
  Command("TYPE I", 2);
  // modeZ_ is whether downloads and listings use compression for the session; zActive_ tracks the
  // mode currently set on the server, which Transfer changes as needed.
  if (offersModeZ_ && settings_.AllowModeZ) {
    Send("MODE Z", "MODE Z");
    reply = ReadReply();
    // A server may offer MODE Z and still decline it under TLS.
    modeZ_ = zActive_ = reply.Code / 100 == 2;
  }
  healthy_ = true;
}

// healthy_ is cleared before QUIT, so if the reply read throws, a later call from the destructor
// only closes.
void TFtpClient::Quit() {
  if (healthy_ && control_.IsOpen()) {
    healthy_ = false;
    Send("QUIT", "QUIT");
    ReadReply();
  }
  healthy_ = false;
  control_.Close();
}

// A line break would end the command line early and a NUL cannot be sent, so names containing
// either are rejected.
void TFtpClient::CheckName(const std::string& name) {
  for (char c : name)
    if (c == '\r' || c == '\n' || c == '\0')
      throw EFtpError("The remote name \"" + PrintableName(name) +
                      "\" contains a line break or a NUL character");
}

void TFtpClient::ChangeDirectory(const std::string& folder) {
  CheckName(folder);
  Command("CWD " + folder, 2);
}

void TFtpClient::Delete(const std::string& remoteName) {
  CheckName(remoteName);
  Command("DELE " + remoteName, 2);
}

void TFtpClient::Rename(const std::string& from, const std::string& to) {
  CheckName(from);
  CheckName(to);
  // RNFR must get a 3xx (pending further information) before RNTO is sent.
  Command("RNFR " + from, 3);
  Command("RNTO " + to, 2);
}

std::vector<TRemoteEntry> TFtpClient::List() {
  std::string listing;
  const bool mlsd = offersMlst_ && settings_.AllowMlsd;
  // MLSD is used only when the server announced MLST and the settings allow it; otherwise LIST,
  // whose lines are parsed with the current time.
  Transfer(mlsd ? "MLSD" : "LIST", modeZ_, [&](TNetStream& data) {
    ReceiveAll(data, [&](const char* bytes, size_t size) {
      if (listing.size() + size > kLargestListing)
        throw EFtpError("The listing of the folder on " + serverName_ + " is larger than " +
                        std::to_string(kLargestListing) + " bytes");
      listing.append(bytes, size);
    });
  });
  const int64_t nowMs = TEnv::Current().WallMicros() / 1000;
  std::vector<TRemoteEntry> entries;
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    if (end == std::string::npos) end = listing.size();
    std::string_view line(listing.data() + start, end - start);
    // Lines end in CRLF; the CR is dropped before parsing.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::optional<TRemoteEntry> entry = mlsd ? ParseMlsdLine(line) : ParseListLine(line, nowMs);
    // Lines that do not parse, and the "." and ".." entries, are left out.
    if (entry && entry->Name != "." && entry->Name != "..") entries.push_back(std::move(*entry));
    start = end + 1;
  }
  return entries;
}

void TFtpClient::Download(const std::string& remoteName, const std::string& localPath) {
  CheckName(remoteName);
  TFileHandle file = TFileHandle::OpenForWriting(localPath, true);
  uint64_t bytes = 0;
  Transfer("RETR " + remoteName, modeZ_, [&](TNetStream& data) {
    ReceiveAll(data, [&](const char* chunk, size_t size) {
      file.Write(chunk, size);
      bytes += size;
      // Progress is the running total of bytes written locally, after any decompression.
      if (OnProgress) OnProgress(bytes);
    });
  });
  file.Close();
}

void TFtpClient::Upload(const std::string& localPath, const std::string& remoteName) {
  CheckName(remoteName);
  TFileHandle file = TFileHandle::OpenForReading(localPath);
  file.AdviseSequential();
  uint64_t offset = 0;
  // Uploads are compressed only when MODE Z is in use and CompressUploads is set; otherwise
  // Transfer switches the server back to MODE S.
  Transfer("STOR " + remoteName, modeZ_ && settings_.CompressUploads, [&](TNetStream& data) {
    SendAll(data, [&](char* buffer, size_t size) {
      TIOResult read = file.ReadAt(buffer, size, offset);
      if (read.Error != 0) throw EOSError(read.Error, "Cannot read", localPath);
      offset += read.Bytes;
      if (read.Bytes > 0 && OnProgress) OnProgress(offset);
      // A read of zero bytes tells SendAll the file is finished.
      return read.Bytes;
    });
  });
}

void TFtpClient::Transfer(const std::string& command, bool compressed,
                          const std::function<void(TNetStream&)>& transfer) {
  // A mode command is sent only when the wanted mode differs from the one the server has.
  if (compressed != zActive_) {
    Command(compressed ? "MODE Z" : "MODE S", 2);
    zActive_ = compressed;
  }
  // From here until the final reply the dialogue is mid-transfer, so a failure must not lead to
  // QUIT.
  healthy_ = false;
  const std::string what = "the data connection of " + serverName_;
  TNetStream data;
  TNetListener listener;
  if (settings_.Passive) {
    data = ConnectPassive();
  } else {
    // In active mode the listener is bound to the control connection's local address, the one the
    // server already reaches.
    listener = TNetListener::Listen(control_.LocalAddress(), settings_.TimeoutMs, what);
    sockaddr_storage address = listener.Address();
    if (address.ss_family == AF_INET) {
      std::string text = AddressText(address);
      for (char& c : text)
        if (c == '.') c = ',';
      uint16_t port = AddressPort(address);
      Command("PORT " + text + "," + std::to_string(port >> 8) + "," + std::to_string(port & 255),
              2);
    } else {
      // Other address families use EPRT with protocol 2 (IPv6).
      Command("EPRT |2|" + AddressText(address) + "|" + std::to_string(AddressPort(address)) + "|",
              2);
    }
    // Command set healthy_ back to true, but the transfer command is still to come.
    healthy_ = false;
  }
  Send(command, command);
  TReply reply = ReadReply();
  // The server must answer with a 1xx preliminary reply before data flows.
  if (reply.Code / 100 != 1) {
    // A 4xx or 5xx refusal completes the exchange, so the connection stays usable; any other code
    // leaves it unhealthy.
    if (reply.Code / 100 >= 4) healthy_ = true;
    Refused(command, reply);
  }
  if (!settings_.Passive) {
    data = listener.Accept();
    // Only the server may deliver the data.
    if (AddressText(data.PeerAddress()) != AddressText(control_.PeerAddress()))
      throw EFtpError("A data connection to " + serverName_ + " came from " +
                      AddressText(data.PeerAddress()) + " instead of the server");
  }
  if (tls_) {
    // Servers require the data connection to resume the control connection's session.
    SSL_SESSION* session = SSL_get1_session(control_.Tls());
    try {
      data.StartTls(tls_->Get(), settings_.Host, session);
    } catch (...) {
      SSL_SESSION_free(session);
      throw;
    }
    SSL_SESSION_free(session);
  }
  transfer(data);
  // The data connection is closed before the final reply is read; for uploads the close marks the
  // end of the file.
  data.Close();
  reply = ReadReply();
  if (reply.Code / 100 != 2) {
    // A 4xx or 5xx final reply still leaves the dialogue in step.
    healthy_ = reply.Code / 100 >= 4;
    Refused(command, reply);
  }
  healthy_ = true;
}

TNetStream TFtpClient::ConnectPassive() {
  const std::string what = "the data connection of " + serverName_;
  sockaddr_storage address = control_.PeerAddress();
  // EPSV is tried until the server refuses it once with 5xx; after that the session uses PASV
  // only.
  if (!epsvRefused_) {
    Send("EPSV", "EPSV");
    TReply reply = ReadReply();
    if (reply.Code == 229) {
      size_t open = reply.Text.find('(');
      // Only numbers after "(" count: "229 Entering Extended Passive Mode (|||50000|)" gives port
      // 50000.
      std::vector<long> numbers =
          NumbersIn(open == std::string::npos ? std::string_view() : reply.Text.substr(open));
      if (numbers.empty() || numbers[0] < 1 || numbers[0] > 65535)
        throw EFtpError("The FTP server " + serverName_ + " gave no port in \"" + reply.Text +
                        "\"");
      // The host stays the control connection's peer; only the port is taken from the reply.
      SetAddressPort(address, static_cast<uint16_t>(numbers[0]));
      return TNetStream::Connect(address, settings_.TimeoutMs, what);
    }
    // Any reply other than 229 or 5xx is an error rather than a reason to fall back.
    if (reply.Code / 100 != 5) Refused("EPSV", reply);
    epsvRefused_ = true;
  }
  TReply reply = Command("PASV", 2);
  // Skipping the first three characters keeps the reply code out of the numbers; "(127,0,0,1,8,9)"
  // yields port 8*256+9 = 2057.
  std::vector<long> numbers = NumbersIn(reply.Text.substr(3));
  if (reply.Code != 227 || numbers.size() < 6 || numbers[4] > 255 || numbers[5] > 255)
    throw EFtpError("The FTP server " + serverName_ + " gave no address in \"" + reply.Text + "\"");
  // The address is the server's guess of itself, wrong behind address
  // translation; the control connection's peer is the server.
  uint16_t port = static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
  std::string given = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." +
                      std::to_string(numbers[2]) + "." + std::to_string(numbers[3]);
  // The address the server gave only shows in the trace.
  if (OnTrace && given != AddressText(address))
    OnTrace("PASV address " + given + " ignored; using " + AddressText(address));
  SetAddressPort(address, port);
  return TNetStream::Connect(address, settings_.TimeoutMs, what);
}

void TFtpClient::ReceiveAll(TNetStream& data,
                            const std::function<void(const char*, size_t)>& sink) {
  std::vector<char> input(kChunk);
  if (!zActive_) {
    while (size_t got = data.ReadSome(input.data(), input.size())) sink(input.data(), got);
    return;
  }
  std::vector<char> output(kChunk);
  TInflater inflater;
  z_stream& stream = *inflater;
  bool ended = false;
  while (size_t got = data.ReadSome(input.data(), input.size())) {
    // Bytes after the compressed stream's end are read and thrown away so the connection still
    // drains to its close.
    if (ended) continue;
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(got);
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      int result = inflate(&stream, Z_NO_FLUSH);
      // Z_BUF_ERROR only means no progress was possible with the current buffers, so it is not
      // treated as damage.
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        throw EFtpError("The compressed data from " + serverName_ + " is damaged: " +
                        (stream.msg ? stream.msg : "zlib error " + std::to_string(result)));
      size_t produced = output.size() - stream.avail_out;
      if (produced > 0) sink(output.data(), produced);
      if (result == Z_STREAM_END) {
        ended = true;
        break;
      }
      // With no progress the inner loop waits for more input; it otherwise repeats while input
      // remains or the output buffer came back full.
      if (result == Z_BUF_ERROR && produced == 0) break;
    } while (stream.avail_in > 0 || stream.avail_out == 0);
  }
}

void TFtpClient::SendAll(TNetStream& data, const std::function<size_t(char*, size_t)>& source) {
  std::vector<char> input(kChunk);
  if (!zActive_) {
    while (size_t got = source(input.data(), input.size())) data.WriteAll(input.data(), got);
    return;
  }
  std::vector<char> output(kChunk);
  TDeflater deflater;
  z_stream& stream = *deflater;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    size_t got = source(input.data(), input.size());
    // An empty read switches to Z_FINISH, which flushes the rest of the compressed stream.
    flush = got == 0 ? Z_FINISH : Z_NO_FLUSH;
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(got);
    int result;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(output.data());
      stream.avail_out = static_cast<uInt>(output.size());
      result = deflate(&stream, flush);
      size_t produced = output.size() - stream.avail_out;
      if (produced > 0) data.WriteAll(output.data(), produced);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }
}

void TFtpClient::Send(const std::string& command, const std::string& shown) {
  // The trace shows the masked text, never the real command.
  if (OnTrace) OnTrace("> " + shown);
  std::string line = command + "\r\n";
  control_.WriteAll(line.data(), line.size());
}

// buffer_ may hold bytes past the current line; bufferStart_ marks the first unread byte, and
// consumed bytes are erased only before more are read.
std::string TFtpClient::ReadLine() {
  for (;;) {
    size_t end = buffer_.find('\n', bufferStart_);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(bufferStart_, end - bufferStart_);
      bufferStart_ = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (buffer_.size() - bufferStart_ > kLongestLine)
      throw EFtpError("The FTP server " + serverName_ + " sent a reply line longer than " +
                      std::to_string(kLongestLine) + " bytes");
    buffer_.erase(0, bufferStart_);
    bufferStart_ = 0;
    char chunk[4096];
    size_t got = control_.ReadSome(chunk, sizeof chunk);
    // A read of zero bytes means the server closed the control connection.
    if (got == 0) throw EFtpError("The FTP server " + serverName_ + " closed the connection");
    buffer_.append(chunk, got);
  }
}

TFtpClient::TReply TFtpClient::ReadReply() {
  std::string first = ReadLine();
  if (first.size() < 3 || !std::isdigit(static_cast<unsigned char>(first[0])) ||
      !std::isdigit(static_cast<unsigned char>(first[1])) ||
      !std::isdigit(static_cast<unsigned char>(first[2])))
    throw EFtpError("The FTP server " + serverName_ + " sent a malformed reply \"" +
                    PrintableName(first) + "\"");
  TReply reply;
  reply.Code = std::stoi(first.substr(0, 3));
  reply.Text = first;
  // A "123-" first line starts a multi-line reply that ends at a line beginning with "123 ".
  if (first.size() > 3 && first[3] == '-') {
    const std::string last = first.substr(0, 3) + " ";
    size_t lines = 1;
    for (;;) {
      std::string line = ReadLine();
      // Caps of 10000 lines and four times kLongestLine stop a reply that never ends.
      if (++lines > 10000 || reply.Text.size() > kLongestLine * 4)
        throw EFtpError("The FTP server " + serverName_ + " sent a reply without end");
      reply.Text += "\n" + line;
      if (line.compare(0, 4, last) == 0) break;
    }
  }
  if (OnTrace) OnTrace("< " + reply.Text);
  return reply;
}

// Any reply, even a refusal, brings the dialogue back in step, so healthy_ is set before the code
// is checked; an empty shown displays the command itself.
TFtpClient::TReply TFtpClient::Command(const std::string& command, int expected,
                                       const std::string& shown) {
  const std::string& text = shown.empty() ? command : shown;
  healthy_ = false;
  Send(command, text);
  TReply reply = ReadReply();
  healthy_ = true;
  if (reply.Code / 100 != expected) Refused(text, reply);
  return reply;
}

// Always throws, with the reply's lines joined by spaces.
void TFtpClient::Refused(const std::string& shown, const TReply& reply) const {
  std::string text = reply.Text;
  for (char& c : text)
    if (c == '\n') c = ' ';
  throw EFtpError("The FTP server " + serverName_ + " refused " + shown + ": " +
                  PrintableName(text));
}

std::string TFtpClient::TlsVersion() const {
  // Empty when the control connection has no TLS.
  return control_.Tls() ? SSL_get_version(control_.Tls()) : "";
}

std::string TFtpClient::ServerCertificateSubject() const {
  if (!control_.Tls()) return {};
  // The get0 call takes no reference, so the certificate is not freed here.
  X509* certificate = SSL_get0_peer_certificate(control_.Tls());
  if (!certificate) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(bio, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  // BIO_get_mem_data gives the length of the RFC 2253 subject text, which is copied before the BIO
  // is freed.
  long size = BIO_get_mem_data(bio, &data);
  std::string subject(data, static_cast<size_t>(size));
  BIO_free(bio);
  return subject;
}

}  // namespace Quillomar
