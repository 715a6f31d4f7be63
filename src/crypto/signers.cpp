#include "crypto/signers.h"

#include <ostream>
#include <sstream>

#include "archive/export_file.h"
#include "crypto/base64.h"
#include "persist/enum_names.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

// A URI names a file of the set's own folder, never a path: anything else in
// a received signature file could make the check read files elsewhere.
void CheckBareFileName(std::string_view uri) {
  bool bare = !uri.empty() && uri != "." && uri != ".." &&
              uri.find('/') == std::string_view::npos && uri.find('\\') == std::string_view::npos;
  if (!bare)
    throw ECryptoException("The signature file lists \"" + std::string(uri) +
                           "\", which is not a bare file name");
}

std::string_view Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

void TSignature::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Text("URI", URI);
  table.Text("HashValue", HashValue);
  table.Text("SignatureValue", SignatureValue);
}

void TBatchSignature::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.List("Signatures", Signatures);
}

// ---------------------------------------------------------------------------

void TCryptoSigner::VerifyFile(const std::string& path) const {
  std::string content = ReadWholeFile(path);
  // The markers are looked for only up to the first zero byte.
  std::string_view searched(content.data(), std::min(content.size(), content.find('\0')));
  size_t start = searched.find(kEmbeddedSignatureStart);
  size_t end = start == std::string_view::npos
                   ? std::string_view::npos
                   : searched.find(kEmbeddedSignatureEnd, start + kEmbeddedSignatureStart.size());
  if (end == std::string_view::npos)
    throw Exception("The file \"" + path + "\" carries no embedded signature");
  size_t textStart = start + kEmbeddedSignatureStart.size();
  std::string signature = DecodeBase64(searched.substr(textStart, end - textStart));
  THash hash(provider_);
  hash.HashBytes(searched.substr(0, start));
  try {
    hash.Verify(signature, key_);
  } catch (const ECryptoInvalidSignature&) {
    throw ECryptoInvalidSignature("The embedded signature of \"" + path + "\" is not valid");
  }
}

std::string SignEmbedded(TCryptoProvider& provider, const TPublicKey& privateKey,
                         std::string_view content) {
  if (content.find('\0') != std::string_view::npos)
    throw Exception(
        "The content to sign holds a zero byte; the signature could not be found after it");
  if (content.find(kEmbeddedSignatureStart) != std::string_view::npos)
    throw Exception("The content to sign already carries an embedded signature");
  THash hash(provider);
  hash.HashBytes(content);
  std::string signed_(content);
  signed_ += kEmbeddedSignatureStart;
  signed_ += EncodeBase64(hash.Sign(privateKey));
  signed_ += kEmbeddedSignatureEnd;
  signed_ += '\n';
  return signed_;
}

// ---------------------------------------------------------------------------

void TCryptoBatchSigner::WriteSignature(std::ostream& stream) {
  if (!key_.HasPrivatePart()) throw ECryptoException("The key has no private part; it cannot sign");
  TBatchSignature batch;
  THash hash(provider_);
  for (const std::string& path : files_) {
    hash.HashFile(path);
    TSignature& entry = batch.Signatures.Add();
    entry.URI = ExtractFileName(path);
    entry.HashValue = hash.ValueAsText();
    entry.SignatureValue = EncodeBase64(hash.Sign(key_));
  }
  batch.SaveToStream(stream);
}

void TCryptoBatchSigner::WriteSignatureFile(const std::string& path) {
  std::ostringstream stream;
  WriteSignature(stream);
  WriteFileAtomically(path, stream.str(), 0644);
}

void TCryptoBatchSigner::LoadSignatureFile(const std::string& signatureFile,
                                           TBatchSignature& signature) {
  if (!FileExists(signatureFile))
    throw ECryptoException("The signature file \"" + signatureFile + "\" does not exist");
  signature.LoadFromFile(signatureFile);
  if (signature.Signatures.Empty())
    throw ECryptoException("The signature file \"" + signatureFile + "\" lists no files");
}

bool TCryptoBatchSigner::NamesMetaFile(std::string_view uri) {
  return SameTextIgnoringCase(Extension(uri), kMetaFileSuffix);
}

void TCryptoBatchSigner::VerifyEntry(const TSignature& entry, const std::string& folder,
                                     std::string* metaHash) {
  CheckBareFileName(entry.URI);
  THash hash(provider_);
  hash.HashFile(JoinPath(folder, entry.URI));
  // Recorded once the file opens, before its hash is compared: a meta file
  // that fails the check still reports what its entry claims.
  if (metaHash != nullptr && NamesMetaFile(entry.URI)) *metaHash = entry.HashValue;
  if (hash.ValueAsText() != entry.HashValue)
    throw ECryptoInvalidHash("The hash of \"" + entry.URI + "\" differs from the signed one");
  try {
    hash.Verify(DecodeBase64(entry.SignatureValue), key_);
  } catch (const ECryptoInvalidSignature&) {
    throw ECryptoInvalidSignature("The signature of \"" + entry.URI + "\" is not valid");
  }
}

void TCryptoBatchSigner::VerifySignatureFile(const std::string& signatureFile,
                                             const std::string& folder, std::string& metaHash) {
  metaHash.clear();
  TBatchSignature batch;
  LoadSignatureFile(signatureFile, batch);
  for (const TSignature& entry : batch.Signatures) VerifyEntry(entry, folder, &metaHash);
}

}  // namespace Quillomar
