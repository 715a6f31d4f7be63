/*
 * Adds the "verify" subcommand. It loads a public key, reads a batch signature file, and checks
 * every entry against the files in one folder, recording a result for each entry instead of
 * stopping at the first failure. The full report is printed before any error is raised, so a
 * failing run still shows every entry. After printing, a required name missing from the file is
 * raised first, and only then a count of failed entries.
 */
#include <memory>
#include <vector>

#include "cli/command_registry.h"
#include "cli/json_report.h"
#include "crypto/signers.h"
#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar::Cli {
namespace {

struct TVerifyOptions {
  std::string key;
  std::string signature;
  std::string folder;
  std::vector<std::string> required;
};

// The class of a failure as the report names it.
std::string ResultName(const std::exception& error) {
  // The failure classes are tested in order. Anything else, an unreadable or absent file among
  // them, is reported as ERROR.
  if (dynamic_cast<const ECryptoInvalidHash*>(&error)) return "INVALID_HASH";
  if (dynamic_cast<const ECryptoInvalidSignature*>(&error)) return "INVALID_SIGNATURE";
  return "ERROR";
}

void Verify(const TVerifyOptions& options) {
  TCryptoProvider provider;
  TPublicKey key(provider);
  key.LoadFromFile(options.key);
  // With no --folder, the signed files are looked for beside the signature file. A bare name such
  // as "set.sig" has an empty folder, which becomes ".".
  std::string folder = options.folder.empty() ? ExtractFileDir(options.signature) : options.folder;
  if (folder.empty()) folder = ".";

  // Every entry is checked and reported, where the exchange stops at the first failure.
  TBatchSignature batch;
  TCryptoBatchSigner::LoadSignatureFile(options.signature, batch);
  TCryptoBatchSigner signer(provider, key);
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  // Every VerifyEntry call gets the same string. It stays empty unless a meta entry fills it, and
  // that entry fills it even when its hash check fails.
  std::string metaHash;
  size_t failed = 0;
  for (const TSignature& entry : batch.Signatures) {
    nlohmann::ordered_json line;
    line["URI"] = entry.URI;
    try {
      signer.VerifyEntry(entry, folder, &metaHash);
      line["Result"] = "OK";
    } catch (const std::exception& error) {
      ++failed;
      line["Result"] = ResultName(error);
      line["Message"] = error.what();
    }
    entries.push_back(line);
  }
  std::vector<std::string> missing = TCryptoBatchSigner::MissingNames(batch, options.required);
  nlohmann::ordered_json report;
  report["SignatureFile"] = options.signature;
  report["Folder"] = folder;
  report["Entries"] = entries;
  report["Missing"] = missing;
  report["MetaHash"] = metaHash;
  // True only when no entry failed and every required name is listed.
  report["Verified"] = failed == 0 && missing.empty();
  PrintReport(report);
  // Runs after the report is printed, so stdout keeps the full report. Its error takes precedence
  // over the failed-entry count below.
  TCryptoBatchSigner::RequireNames(options.signature, batch, options.required);
  // For example, one bad entry of two gives "1 of 2 entries of "set.sig" failed the check", and
  // the command exits 1.
  if (failed != 0)
    throw ECryptoException(std::to_string(failed) + " of " +
                           std::to_string(batch.Signatures.Count()) + " entries of \"" +
                           options.signature + "\" failed the check");
}

void Install(CLI::App& app) {
  auto options = std::make_shared<TVerifyOptions>();
  CLI::App* verify = app.add_subcommand(
      "verify",
      "Check a batch signature file; exits 0 only when every entry passes and every "
      "required file is listed");
  verify->add_option("--key", options->key, "Public key file of the signing site")->required();
  verify->add_option("--signature", options->signature, "Signature file to check")->required();
  verify->add_option("--folder", options->folder,
                     "Folder of the signed files (default: the signature file's)");
  verify->add_option("--require", options->required,
                     "Bare names of files the signature file must list (the set's files)");
  verify->callback([options] { Verify(*options); });
}

const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
