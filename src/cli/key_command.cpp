#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/command_registry.h"
#include "crypto/crypto.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar::Cli {
namespace {

struct TKeyOptions {
  std::string in;
  std::string out;
  bool force = false;
};

void Generate(const TKeyOptions& options) {
  if (FileExists(options.out) && !options.force)
    throw Exception("\"" + options.out +
                    "\" already exists; give --force to replace the key it holds");
  if (DirectoryExists(options.out)) throw Exception("\"" + options.out + "\" is a folder");
  TCryptoProvider provider;
  TPrivateKey key(provider);
  key.Generate(kSiteKeyBits);
  std::string text = key.SaveToText();
  // The private key is readable by its owner only.
  WriteFileAtomically(options.out, text, 0600);
  nlohmann::ordered_json report;
  report["privateKeyFile"] = options.out;
  report["bits"] = key.Bits();
  std::cout << report.dump(2) << "\n";
}

void Public(const TKeyOptions& options) {
  TCryptoProvider provider;
  TPublicKey key(provider);  // takes private and public key text alike
  key.LoadFromFile(options.in);
  WriteFileAtomically(options.out, key.PublicKeyText(), 0644);
  nlohmann::ordered_json report;
  report["publicKeyFile"] = options.out;
  report["bits"] = key.Bits();
  std::cout << report.dump(2) << "\n";
}

void Install(CLI::App& app) {
  auto options = std::make_shared<TKeyOptions>();
  CLI::App* key = app.add_subcommand("key", "Make site keys and their public key text");
  key->require_subcommand(1);

  CLI::App* generate = key->add_subcommand("generate", "Write a new 2048-bit private key text");
  generate->add_option("--out", options->out, "Private key file to write (owner-only)")->required();
  generate->add_flag("--force", options->force, "Replace an existing key file");
  generate->callback([options] { Generate(*options); });

  CLI::App* publicKey = key->add_subcommand("public", "Write the public key text of a key");
  publicKey->add_option("--in", options->in, "Private or public key file")->required();
  publicKey->add_option("--out", options->out, "Public key file to write")->required();
  publicKey->callback([options] { Public(*options); });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
