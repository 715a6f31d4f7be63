#include "cli/connection_options.h"

#include "platform/files.h"

namespace Quillomar::Cli {

std::string ReadPassword(const std::string& file) {
  if (file.empty()) return {};
  std::string password = ReadWholeFile(file);
  if (!password.empty() && password.back() == '\n') password.pop_back();
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

void AddConnectionOptions(CLI::App* command, TConnectionOptions& options) {
  command
      ->add_option(
          "--sid", options.sid,
          "Connect identifier: sqlite:PATH, PATH.db, postgresql://HOST/DATABASE or libpq keywords")
      ->required();
  command->add_option("--user", options.user, "Database user (PostgreSQL)");
  command->add_option("--password-file", options.passwordFile,
                      "File holding the database user's password");
}

void Connect(TDbSession& session, const TConnectionOptions& options, const char* name) {
  session.SetInternalName(name);
  session.Connect(options.user, ReadPassword(options.passwordFile), options.sid);
}

}  // namespace Quillomar::Cli
