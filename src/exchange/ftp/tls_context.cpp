/*
 * Builds the OpenSSL client context for FTP over TLS from a TTlsOptions: protocol pinned to TLS
 * 1.2, server verification required, trust roots taken from the given file or the system store,
 * and an optional client certificate with its possibly encrypted key. Every failure frees the
 * half-built context and throws an EFtpError naming the offending file. StartTls creates its
 * connections from the context returned by Get, and the destructor frees it.
 */
#include "exchange/ftp/tls_context.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "exchange/ftp/ftp_error.h"
#include "exchange/ftp/net_stream.h"

namespace Quillomar {
namespace {

// OpenSSL's passphrase callback: data points at the password string set as userdata for the load.
// It returns the length and no terminator; a password longer than the buffer gives -1, which makes
// the key load fail.
int KeyPasswordCallback(char* buffer, int size, int, void* data) {
  const std::string& password = *static_cast<const std::string*>(data);
  if (password.size() > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, password.data(), password.size());
  return static_cast<int>(password.size());
}

}  // namespace

TTlsContext::TTlsContext(const TTlsOptions& options) {
  ERR_clear_error();
  context_ = SSL_CTX_new(TLS_client_method());
  if (!context_) throw EFtpError("Cannot make a TLS context: " + OpenSslErrorText());
  // TLS 1.2 only: servers (ProFTPD among them) require every data connection
  // to resume the control connection's session, and a TLS 1.3 session
  // resumes once, so a login could make only as many transfers as the server
  // handed out tickets (two). A TLS 1.2 session resumes any number of times.
  SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(context_, TLS1_2_VERSION);
  // With no callback, a chain that does not verify against the trusted roots makes the handshake
  // fail.
  SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
  try {
    if (!options.TrustedRootFile.empty()) {
      if (SSL_CTX_load_verify_locations(context_, options.TrustedRootFile.c_str(), nullptr) != 1)
        throw EFtpError("The trusted root certificate file \"" + options.TrustedRootFile +
                        "\" cannot be used: " + OpenSslErrorText());
    } else if (SSL_CTX_set_default_verify_paths(context_) != 1) {
      throw EFtpError("The system's trusted root certificates cannot be used: " +
                      OpenSslErrorText());
    }
    // Both a certificate and a key, or neither; one alone is rejected.
    if (options.CertFile.empty() != options.KeyFile.empty())
      throw EFtpError("A client certificate needs both a certificate file and a key file");
    if (!options.CertFile.empty()) {
      if (SSL_CTX_use_certificate_chain_file(context_, options.CertFile.c_str()) != 1)
        throw EFtpError("The client certificate file \"" + options.CertFile +
                        "\" cannot be used: " + OpenSslErrorText());
      // Uses a local copy so its bytes can be wiped after the load. The userdata pointer is
      // cleared straight after, so the context keeps no pointer to this local.
      std::string password = options.KeyPassword;
      SSL_CTX_set_default_passwd_cb(context_, KeyPasswordCallback);
      SSL_CTX_set_default_passwd_cb_userdata(context_, &password);
      int loaded = SSL_CTX_use_PrivateKey_file(context_, options.KeyFile.c_str(), SSL_FILETYPE_PEM);
      SSL_CTX_set_default_passwd_cb_userdata(context_, nullptr);
      OPENSSL_cleanse(password.data(), password.size());
      if (loaded != 1)
        throw EFtpError("The private key file \"" + options.KeyFile +
                        "\" cannot be used (is the key password right?): " + OpenSslErrorText());
      // Checks that the key is the private half of the certificate's public key.
      if (SSL_CTX_check_private_key(context_) != 1)
        throw EFtpError("The private key file \"" + options.KeyFile +
                        "\" does not belong to the client certificate \"" + options.CertFile +
                        "\"");
    }
  } catch (...) {
    // A throwing constructor never reaches the destructor, so the context is freed here before
    // rethrowing.
    SSL_CTX_free(context_);
    throw;
  }
}

TTlsContext::~TTlsContext() {
  SSL_CTX_free(context_);
}

}  // namespace Quillomar
