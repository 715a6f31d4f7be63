#include <iostream>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_registry.h"
#include "crypto/signers.h"
#include "platform/exception.h"

namespace Quillomar::Cli {
namespace {

struct TSignOptions {
  std::string key;
  std::string out;
  std::vector<std::string> files;
};

void Sign(const TSignOptions& options) {
  TCryptoProvider provider;
  TPrivateKey key(provider);
  key.LoadFromFile(options.key);
  TCryptoBatchSigner signer(provider, key);
  for (const std::string& file : options.files) signer.AddFile(file);
  signer.WriteSignatureFile(options.out);

  TBatchSignature written;
  written.LoadFromFile(options.out);
  nlohmann::ordered_json report;
  report["signatureFile"] = options.out;
  report["entries"] = nlohmann::ordered_json::array();
  for (const TSignature& entry : written.Signatures)
    report["entries"].push_back({{"URI", entry.URI}, {"HashValue", entry.HashValue}});
  std::cout << report.dump(2) << "\n";
}

void Install(CLI::App& app) {
  auto options = std::make_shared<TSignOptions>();
  CLI::App* sign =
      app.add_subcommand("sign", "Write a batch signature file over files, in the order given");
  sign->add_option("--key", options->key, "Private key file of the signing site")->required();
  sign->add_option("--out", options->out, "Signature file to write")->required();
  sign->add_option("files", options->files, "Files to sign")->required();
  sign->callback([options] { Sign(*options); });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
