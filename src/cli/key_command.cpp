/*
 * Registers the key command with generate and public subcommands, which share one options object
 * because exactly one of them runs per call. Each subcommand first checks its output path, then
 * writes its text with WriteFileAtomically and prints a JSON report of the file and the key's
 * bits.
 */
#include <memory>

#include "cli/command_registry.h"
#include "cli/json_report.h"
#include "cli/output_file.h"
#include "crypto/crypto.h"
#include "platform/files.h"

namespace Quillomar::Cli {
namespace {

struct TKeyOptions {
  std::string in;
  std::string out;
  bool force = false;
};

void Generate(const TKeyOptions& options) {
  // The input list is empty because a new key is not read from any file, so only a folder and,
  // without --force, an existing file are refused.
  CheckOutputFile(options.out, options.force, {});
  TCryptoProvider provider;
  TPrivateKey key(provider);
  key.Generate(kSiteKeyBits);
  std::string text = key.SaveToText();
  // The private key is readable by its owner only.
  WriteFileAtomically(options.out, text, 0600);
  PrintReport({{"PrivateKeyFile", options.out}, {"Bits", key.Bits()}});
}

void Public(const TKeyOptions& options) {
  // The input is listed so that writing the public key over its own source file is refused,
  // however the path is spelt.
  CheckOutputFile(options.out, options.force, {options.in});
  TCryptoProvider provider;
  TPublicKey key(provider);  // takes private and public key text alike
  key.LoadFromFile(options.in);
  // The mode is 0644: unlike the private key, public key text may be read by anyone.
  WriteFileAtomically(options.out, key.PublicKeyText(), 0644);
  PrintReport({{"PublicKeyFile", options.out}, {"Bits", key.Bits()}});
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
  publicKey->add_option("--out", options->out, "Public key file to write (never the --in file)")
      ->required();
  publicKey->add_flag("--force", options->force, "Replace an existing file");
  publicKey->callback([options] { Public(*options); });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
