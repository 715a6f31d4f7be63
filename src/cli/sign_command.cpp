/*
 * Adds the "sign" subcommand, which signs the given files in order with a private key into one
 * batch signature file. It then reads that file back and prints a JSON report of its entries. The
 * output path is checked against every input, the key included, before the key is loaded or any
 * file is signed.
 */
#include <memory>
#include <vector>

#include "cli/command_registry.h"
#include "cli/json_report.h"
#include "cli/output_file.h"
#include "crypto/signers.h"

namespace Quillomar::Cli {
namespace {

struct TSignOptions {
  std::string key;
  std::string out;
  std::vector<std::string> files;
  bool force = false;
};

void Sign(const TSignOptions& options) {
  std::vector<std::string> inputs = options.files;
  inputs.push_back(options.key);
  // The key is added to the inputs so that --out may name neither the key nor a signed file. The
  // check comes first, so a refused output is refused before the key is loaded or anything is
  // signed.
  CheckOutputFile(options.out, options.force, inputs);
  TCryptoProvider provider;
  TPrivateKey key(provider);
  key.LoadFromFile(options.key);
  TCryptoBatchSigner signer(provider, key);
  for (const std::string& file : options.files) signer.AddFile(file);
  signer.WriteSignatureFile(options.out);

  // The report is built from the file as written and read back, so its entries show what the file
  // holds rather than what the signer was given.
  TBatchSignature written;
  written.LoadFromFile(options.out);
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const TSignature& entry : written.Signatures)
    entries.push_back({{"URI", entry.URI}, {"HashValue", entry.HashValue}});
  PrintReport({{"SignatureFile", options.out}, {"Entries", entries}});
}

void Install(CLI::App& app) {
  // The options sit in a shared pointer because the callback runs after Install returns; CLI11
  // fills the fields during parsing.
  auto options = std::make_shared<TSignOptions>();
  CLI::App* sign =
      app.add_subcommand("sign", "Write a batch signature file over files, in the order given");
  sign->add_option("--key", options->key, "Private key file of the signing site")->required();
  sign->add_option("--out", options->out,
                   "Signature file to write (never the key or a signed file)")
      ->required();
  sign->add_flag("--force", options->force, "Replace an existing signature file");
  sign->add_option("files", options->files, "Files to sign")->required();
  sign->callback([options] { Sign(*options); });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
