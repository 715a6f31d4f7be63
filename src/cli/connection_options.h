#pragma once

#include <string>

#include <CLI/CLI.hpp>

#include "db/sql/session.h"

namespace Quillomar::Cli {

// The database password of --password-file: read from a file so that it
// never shows in a process list or a shell history; one trailing line end is
// not part of it. Empty without a file.
std::string ReadPassword(const std::string& file);

// The database of the commands that work without a profile.
struct TConnectionOptions {
  std::string sid;
  std::string user;
  std::string passwordFile;
};

// --sid (required), --user and --password-file.
void AddConnectionOptions(CLI::App* command, TConnectionOptions& options);

// Connects the session with those options; the database shows it as `name`.
void Connect(TDbSession& session, const TConnectionOptions& options, const char* name);

}  // namespace Quillomar::Cli
