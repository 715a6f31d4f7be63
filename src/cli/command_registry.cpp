/*
 * Static registrations append installers to a list that lives inside a function, so the list
 * exists before any of them runs. InstallCommands applies each installer to the app in the order
 * it was registered.
 */
#include "cli/command_registry.h"

#include <vector>

namespace Quillomar::Cli {
namespace {

std::vector<TCommandInstaller>& Installers() {
  static std::vector<TCommandInstaller> installers;
  return installers;
}

}  // namespace

TCommandRegistration::TCommandRegistration(TCommandInstaller installer) {
  Installers().push_back(std::move(installer));
}

void InstallCommands(CLI::App& app) {
  for (const TCommandInstaller& install : Installers()) install(app);
}

}  // namespace Quillomar::Cli
