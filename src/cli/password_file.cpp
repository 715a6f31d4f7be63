/*
 * Strips at most one "\n" and then one "\r": "pw\r\n" gives "pw", but "pw\n\n" gives "pw\n".
 */
#include "cli/password_file.h"

#include "platform/files.h"

namespace Quillomar::Cli {

std::string ReadPassword(const std::string& file) {
  if (file.empty()) return {};
  std::string password = ReadWholeFile(file);
  if (!password.empty() && password.back() == '\n') password.pop_back();
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

}  // namespace Quillomar::Cli
