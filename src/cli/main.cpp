#include <csignal>
#include <exception>
#include <iostream>
#include <string>

#include "cli/command_registry.h"
#include "crypto/authority_key.h"
#include "crypto/machine_secret_codec.h"

int main(int argc, char** argv) {
  // Past a file-size limit a write fails with EFBIG, reported and cleaned up,
  // instead of the signal killing the program halfway through.
  std::signal(SIGXFSZ, SIG_IGN);
  // Secret settings are protected at rest before any configuration is touched.
  Quillomar::InstallMachineSecretCodec();
  CLI::App app{"Quillomar: table replication between a central server and its client sites"};
  app.require_subcommand(1);
  // Says which authority the program trusts, so a test build is never mistaken for a release.
  app.set_version_flag("--version", [] {
    return std::string("quillomar ") + QUILLOMAR_VERSION +
           "\nauthority key: " + Quillomar::BuiltInAuthorityKeyDescription();
  });
  Quillomar::Cli::InstallCommands(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  } catch (const std::exception& error) {
    std::cerr << "quillomar: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
