#pragma once

#include <functional>

#include <CLI/CLI.hpp>

namespace Quillomar::Cli {

using TCommandInstaller = std::function<void(CLI::App& app)>;

// A command file registers its subcommands with a static object of this
// class; main installs them all before parsing.
class TCommandRegistration {
 public:
  explicit TCommandRegistration(TCommandInstaller installer);
};

void InstallCommands(CLI::App& app);

}  // namespace Quillomar::Cli
