#pragma once

#include <string>

namespace Quillomar::Cli {

// The database password of --password-file: read from a file so that it
// never shows in a process list or a shell history; one trailing line end is
// not part of it. Empty without a file.
std::string ReadPassword(const std::string& file);

}  // namespace Quillomar::Cli
