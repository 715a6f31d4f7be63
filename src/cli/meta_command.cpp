/*
 * Registers meta sign and meta verify, which share one options object. Sign uses the authority's
 * private key to append an embedded signature to a meta configuration and writes the result as a
 * new file, refusing to write over the key or the input. Verify checks a signed meta file against
 * a given public key or the built-in authority key, loads it the way the sites do, and reports its
 * version and GUID.
 */
#include <iostream>
#include <memory>

#include "cli/command_registry.h"
#include "cli/json_report.h"
#include "cli/output_file.h"
#include "crypto/authority_key.h"
#include "crypto/signers.h"
#include "exchange/messages/verified_meta.h"
#include "platform/files.h"

namespace Quillomar::Cli {
namespace {

struct TMetaOptions {
  std::string key;
  std::string in;
  std::string out;
  std::string file;
  bool force = false;
};

// The authority's tool: the content, the start marker, the signature, the end marker.
void SignMeta(const TMetaOptions& options) {
  CheckOutputFile(options.out, options.force, {options.key, options.in});
  TCryptoProvider provider;
  TPrivateKey key(provider);
  key.LoadFromFile(options.key);
  std::string content = ReadWholeFile(options.in);
  WriteFileAtomically(options.out, SignEmbedded(provider, key, content), 0644);
  // SignedBytes counts the content before the signature was appended.
  PrintReport({{"SignedFile", options.out}, {"SignedBytes", content.size()}});
}

void VerifyMeta(const TMetaOptions& options) {
  // The test-key warning is printed even when --key names another key.
  if (BuiltInAuthorityIsTestKey()) std::cerr << "quillomar: " << kTestAuthorityWarning << "\n";
  TCryptoProvider provider;
  TPublicKey key(provider);
  if (options.key.empty())
    LoadBuiltInAuthorityKey(key);
  else
    key.LoadFromFile(options.key);
  // Loaded as the sites load it: from the signed bytes of one read.
  TMetaConfig meta;
  LoadVerifiedMetaConfigFile(meta, options.file, provider, key);
  // Verified is only ever true, because the report is reached only when the load has returned.
  PrintReport({{"File", options.file},
               {"Key", options.key.empty() ? "built-in authority key" : options.key},
               {"Verified", true},
               {"Version", meta.Version},
               {"GUID", meta.GUID}});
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
  sign->add_option("--out", options->out, "Signed meta file to write (never --key or --in)")
      ->required();
  sign->add_flag("--force", options->force, "Replace an existing file");
  sign->callback([options] { SignMeta(*options); });

  CLI::App* verify = meta->add_subcommand(
      "verify", "Check the embedded signature of a meta file and load the meta configuration");
  // Optional: an empty key makes VerifyMeta use the built-in authority key.
  verify->add_option("--key", options->key,
                     "Public key file (default: the built-in authority key)");
  verify->add_option("file", options->file, "Signed meta file")->required();
  verify->callback([options] { VerifyMeta(*options); });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
