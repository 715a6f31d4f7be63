#pragma once

#include <map>
#include <mutex>

#include "persist/secret_codec.h"

namespace Quillomar {

// Keeps secret settings (the site's private key, database and FTP passwords)
// in the configuration in the protected form of the password protection.
// Values in clear text (files written before, or edited by hand) are read as
// they are and protected when next saved. Values protected under another
// machine secret (another machine, another user, sudo, another state folder)
// stay exactly as stored: saving writes them back unchanged, and using them
// fails (UsableSecret).
//
// A value saved unchanged keeps the protected text it was read with, so that
// saving a configuration again does not rewrite every secret in it.
class TMachineSecretCodec : public TSecretCodec {
 public:
  std::string Protect(std::string_view clear) override;
  std::optional<std::string> Unprotect(std::string_view stored) override;
  bool IsProtected(std::string_view text) override;

 private:
  // Protected texts read in this process, by a digest of their clear text.
  std::mutex lock_;
  std::map<std::string, std::string> readTexts_;
};

// Installs TMachineSecretCodec for the whole process; the program's entry
// point calls it before any configuration is read or written.
void InstallMachineSecretCodec();

}  // namespace Quillomar
