#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "cli/command_registry.h"
#include "crypto/authority_key.h"
#include "crypto/signers.h"
#include "platform/exception.h"
#include "platform/files.h"

namespace Quillomar::Cli {
namespace {

struct TMetaOptions {
  std::string key;
  std::string in;
  std::string out;
  std::string file;
};

// The authority's tool: the content, the start marker, the signature, the end marker.
void SignMeta(const TMetaOptions& options) {
  TCryptoProvider provider;
  TPrivateKey key(provider);
  key.LoadFromFile(options.key);
  std::string content = ReadWholeFile(options.in);
  WriteFileAtomically(options.out, SignEmbedded(provider, key, content), 0644);
  nlohmann::ordered_json report;
  report["signedFile"] = options.out;
  report["signedBytes"] = content.size();
  std::cout << report.dump(2) << "\n";
}

void VerifyMeta(const TMetaOptions& options) {
  TCryptoProvider provider;
  TPublicKey key(provider);
  if (options.key.empty())
    LoadBuiltInAuthorityKey(key);
  else
    key.LoadFromFile(options.key);
  TCryptoSigner(provider, key).VerifyFile(options.file);
  nlohmann::ordered_json report;
  report["file"] = options.file;
  report["key"] = options.key.empty() ? "built-in authority key" : options.key;
  report["verified"] = true;
  std::cout << report.dump(2) << "\n";
}

void Install(CLI::App& app) {
  auto options = std::make_shared<TMetaOptions>();
  CLI::App* meta =
      app.add_subcommand("meta", "Sign meta configurations and check their embedded signatures");
  meta->require_subcommand(1);

  CLI::App* sign = meta->add_subcommand(
      "sign", "Append the authority's embedded signature to a meta configuration");
  sign->add_option("--key", options->key, "The authority's private key file")->required();
  sign->add_option("--in", options->in, "Meta configuration XML to sign")->required();
  sign->add_option("--out", options->out, "Signed meta file to write")->required();
  sign->callback([options] { SignMeta(*options); });

  CLI::App* verify = meta->add_subcommand("verify", "Check the embedded signature of a meta file");
  verify->add_option("--key", options->key,
                     "Public key file (default: the built-in authority key)");
  verify->add_option("file", options->file, "Signed meta file")->required();
  verify->callback([options] { VerifyMeta(*options); });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
