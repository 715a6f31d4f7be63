#pragma once

#include <string>

#include <openssl/ssl.h>

namespace Quillomar {

// What a TLS client context is made of.
struct TTlsOptions {
  // PEM file of the roots that may vouch for the server; empty: the system's store.
  std::string TrustedRootFile;
  // Client certificate and its private key (PEM), both or neither; the key
  // may be encrypted with KeyPassword.
  std::string CertFile;
  std::string KeyFile;
  std::string KeyPassword;
};

// A TLS client context: TLS 1.2, the server's certificate always
// verified against the trusted roots. Errors name the file that was wrong.
class TTlsContext {
 public:
  explicit TTlsContext(const TTlsOptions& options);
  ~TTlsContext();
  TTlsContext(const TTlsContext&) = delete;
  TTlsContext& operator=(const TTlsContext&) = delete;

  SSL_CTX* Get() const { return context_; }

 private:
  SSL_CTX* context_ = nullptr;
};

}  // namespace Quillomar
