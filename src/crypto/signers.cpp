#include "crypto/signers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>

#include "archive/export_file.h"
#include "crypto/base64.h"
#include "persist/enum_names.h"
#include "persist/xml_encoding.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

bool IsControlCharacter(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// A name as messages show it: control characters as \xNN.
std::string PrintableName(std::string_view name) {
  std::string shown;
  for (char c : name) {
    if (!IsControlCharacter(static_cast<unsigned char>(c))) {
      shown += c;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
    shown += escaped;
  }
  return shown;
}

// A URI names a file of the set's own folder, never a path: anything else in
// a received signature file could make the check read files elsewhere. A
// control character has no place in a file name of the set.
void CheckBareFileName(std::string_view uri) {
  bool bare = !uri.empty() && uri != "." && uri != ".." &&
              uri.find('/') == std::string_view::npos && uri.find('\\') == std::string_view::npos;
  if (!bare)
    throw ECryptoException("The signature file lists \"" + PrintableName(uri) +
                           "\", which is not a bare file name");
  if (std::any_of(uri.begin(), uri.end(),
                  [](char c) { return IsControlCharacter(static_cast<unsigned char>(c)); }))
    throw ECryptoException("The signature file lists \"" + PrintableName(uri) +
                           "\", a file name with a control character");
}

// The first character reference ("&#N;" or "&#xN;") in a raw value to a
// control character other than tab, line feed and carriage return.
std::optional<unsigned long> ForbiddenReference(std::string_view value) {
  for (size_t at = value.find("&#"); at != std::string_view::npos; at = value.find("&#", at + 2)) {
    size_t digits = at + 2;
    bool hex = digits < value.size() && (value[digits] == 'x' || value[digits] == 'X');
    if (hex) ++digits;
    unsigned long code = 0;
    size_t end = digits;
    for (; end < value.size(); ++end) {
      auto c = static_cast<unsigned char>(value[end]);
      int digit = std::isdigit(c)           ? c - '0'
                  : hex && std::isxdigit(c) ? std::tolower(c) - 'a' + 10
                                            : -1;
      if (digit < 0) break;
      // Leading zeros may run long; the value only matters while it is small.
      code = std::min<unsigned long>(code * (hex ? 16 : 10) + digit, 0x110000);
    }
    if (end == digits || end == value.size() || value[end] != ';') continue;
    if (code < 0x20 && code != '\t' && code != '\n' && code != '\r') return code;
  }
  return std::nullopt;
}

// Property name of the entry list of a batch signature.
constexpr const char* kSignaturesProperty = "Signatures";

// What the XML loader would take without a word, refused in a signature file:
// a character reference to a control character other than tab, line feed and
// carriage return (XML allows none, and the loader would cut a value short at
// a zero character), and an element in the entry list that is not an entry
// (the loader reads every child of a list as an item). Looked for in the
// document as written, read without resolving references.
void CheckSignatureFileXml(std::string_view xml, const std::string& file) {
  TDocumentText text = PrepareDocumentText(xml);
  pugi::xml_document document;
  if (!document.load_buffer(text.Bytes.data(), text.Bytes.size(),
                            pugi::parse_default & ~pugi::parse_escapes, text.Encoding))
    return;  // loading it for real names what is wrong
  struct TWalker : pugi::xml_tree_walker {
    bool for_each(pugi::xml_node& node) override {
      for (pugi::xml_attribute attribute : node.attributes())
        if (std::optional<unsigned long> code = ForbiddenReference(attribute.value())) {
          Found = code;
          return false;
        }
      return true;
    }
    std::optional<unsigned long> Found;
  } walker;
  document.traverse(walker);
  if (walker.Found) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04lX", *walker.Found);
    throw ECryptoException("The signature file \"" + file + "\" refers to the control character " +
                           code + ", which XML does not allow");
  }
  const std::string entryName = TSignature().NodeName();
  for (pugi::xml_node item : document.document_element().child(kSignaturesProperty).children())
    if (item.type() == pugi::node_element && item.name() != entryName)
      throw ECryptoException("The signature file \"" + file + "\" lists an element <" +
                             std::string(item.name()) + "> where only <" + entryName +
                             "> may stand");
}

std::string_view Extension(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// Where the embedded signature's start marker begins and where its Base64
// text begins, or npos for both when there is none: the first start tag
// followed by LF or by CR LF.
struct TStartMarker {
  size_t Start = std::string_view::npos;
  size_t TextStart = std::string_view::npos;
};

TStartMarker FindStartMarker(std::string_view content) {
  for (size_t at = content.find(kEmbeddedSignatureStartTag); at != std::string_view::npos;
       at = content.find(kEmbeddedSignatureStartTag, at + 1)) {
    std::string_view rest = content.substr(at + kEmbeddedSignatureStartTag.size());
    if (rest.starts_with("\n")) return {at, at + kEmbeddedSignatureStartTag.size() + 1};
    if (rest.starts_with("\r\n")) return {at, at + kEmbeddedSignatureStartTag.size() + 2};
  }
  return {};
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
  table.List(kSignaturesProperty, Signatures);
}

// ---------------------------------------------------------------------------

std::string_view TCryptoSigner::VerifyContent(std::string_view content,
                                              const std::string& name) const {
  // The markers are looked for only up to the first zero byte.
  std::string_view searched = content.substr(0, content.find('\0'));
  TStartMarker start = FindStartMarker(searched);
  size_t end = start.Start == std::string_view::npos
                   ? std::string_view::npos
                   : searched.find(kEmbeddedSignatureEnd, start.TextStart);
  if (end == std::string_view::npos)
    throw Exception("The file \"" + name + "\" carries no embedded signature");
  std::string signature = DecodeBase64(searched.substr(start.TextStart, end - start.TextStart));
  std::string_view signedContent = searched.substr(0, start.Start);
  THash hash(provider_);
  hash.HashBytes(signedContent);
  try {
    hash.Verify(signature, key_);
  } catch (const ECryptoInvalidSignature&) {
    throw ECryptoInvalidSignature("The embedded signature of \"" + name + "\" is not valid");
  }
  return signedContent;
}

void TCryptoSigner::VerifyFile(const std::string& path) const {
  VerifyContent(ReadWholeFile(path), path);
}

std::string SignEmbedded(TCryptoProvider& provider, const TPublicKey& privateKey,
                         std::string_view content) {
  if (content.find('\0') != std::string_view::npos)
    throw Exception(
        "The content to sign holds a zero byte; the signature could not be found after it");
  if (FindStartMarker(content).Start != std::string_view::npos)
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

const TVerifiedFile& TVerifiedSet::File(std::string_view uri) const {
  for (const TVerifiedFile& file : Files)
    if (file.URI == uri) return file;
  throw ECryptoException("\"" + std::string(uri) + "\" is not a required file of the checked set");
}

void TCryptoBatchSigner::WriteSignature(std::ostream& stream) {
  if (!key_.HasPrivatePart()) throw ECryptoException("The key has no private part; it cannot sign");
  if (files_.size() > kMaxSignatureEntries)
    throw ECryptoException("Cannot sign " + std::to_string(files_.size()) +
                           " files in one signature file; at most " +
                           std::to_string(kMaxSignatureEntries) + " are accepted");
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
  std::string xml = ReadWholeFile(signatureFile);
  CheckSignatureFileXml(xml, signatureFile);
  try {
    signature.LoadFromString(xml);
  } catch (const std::exception& error) {
    throw Exception("Cannot load \"" + signatureFile + "\": " + error.what());
  }
  size_t count = signature.Signatures.Count();
  if (count == 0)
    throw ECryptoException("The signature file \"" + signatureFile + "\" lists no files");
  if (count > kMaxSignatureEntries)
    throw ECryptoException("The signature file \"" + signatureFile + "\" lists " +
                           std::to_string(count) + " entries; at most " +
                           std::to_string(kMaxSignatureEntries) + " are accepted");
  // A name listed again must be the same file again: which of two contents
  // passed would otherwise be left to chance.
  for (size_t i = 0; i < count; ++i)
    for (size_t j = 0; j < i; ++j)
      if (signature.Signatures[j].URI == signature.Signatures[i].URI &&
          signature.Signatures[j].HashValue != signature.Signatures[i].HashValue)
        throw ECryptoException("The signature file \"" + signatureFile + "\" lists \"" +
                               PrintableName(signature.Signatures[i].URI) +
                               "\" twice with different hashes");
}

std::vector<std::string> TCryptoBatchSigner::MissingNames(
    const TBatchSignature& signature, const std::vector<std::string>& required) {
  std::vector<std::string> missing;
  for (const std::string& name : required) {
    bool listed = false;
    for (const TSignature& entry : signature.Signatures) listed = listed || entry.URI == name;
    if (!listed) missing.push_back(name);
  }
  return missing;
}

void TCryptoBatchSigner::RequireNames(const std::string& signatureFile,
                                      const TBatchSignature& signature,
                                      const std::vector<std::string>& required) {
  std::vector<std::string> missing = MissingNames(signature, required);
  if (missing.empty()) return;
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "\"" : ", \"") + name + "\"";
  throw ECryptoException("The signature file \"" + signatureFile + "\" does not list " + names +
                         (missing.size() == 1 ? ", a file of its set" : ", files of its set"));
}

bool TCryptoBatchSigner::NamesMetaFile(std::string_view uri) {
  return SameTextIgnoringCase(Extension(uri), kMetaFileSuffix);
}

TVerifiedFile TCryptoBatchSigner::VerifyEntry(const TSignature& entry, const std::string& folder,
                                              std::string* metaHash) {
  CheckBareFileName(entry.URI);
  TVerifiedFile verified;
  verified.URI = entry.URI;
  std::string path = JoinPath(folder, entry.URI);
  THash hash(provider_);
  // A meta file is used as content, so the bytes hashed are the bytes kept.
  bool meta = NamesMetaFile(entry.URI);
  if (meta) {
    verified.Content = ReadWholeFile(path);
    hash.HashBytes(verified.Content);
  } else {
    verified.Handle = TFileHandle::OpenForReading(path);
    verified.Handle.AdviseSequential();
    hash.HashHandle(verified.Handle);
  }
  // Recorded once the file opens, before its hash is compared: a meta file
  // that fails the check still reports what its entry claims.
  if (metaHash != nullptr && meta) *metaHash = entry.HashValue;
  if (hash.ValueAsText() != entry.HashValue)
    throw ECryptoInvalidHash("The hash of \"" + entry.URI + "\" differs from the signed one");
  try {
    hash.Verify(DecodeBase64(entry.SignatureValue), key_);
  } catch (const ECryptoInvalidSignature&) {
    throw ECryptoInvalidSignature("The signature of \"" + entry.URI + "\" is not valid");
  }
  return verified;
}

TVerifiedSet TCryptoBatchSigner::VerifySignatureFile(const std::string& signatureFile,
                                                     const std::string& folder,
                                                     const std::vector<std::string>& required,
                                                     std::string& metaHash) {
  metaHash.clear();
  TBatchSignature batch;
  LoadSignatureFile(signatureFile, batch);
  RequireNames(signatureFile, batch, required);
  TVerifiedSet set;
  for (const TSignature& entry : batch.Signatures) {
    TVerifiedFile verified = VerifyEntry(entry, folder, &metaHash);
    bool wanted = std::find(required.begin(), required.end(), entry.URI) != required.end();
    bool kept = std::any_of(set.Files.begin(), set.Files.end(),
                            [&](const TVerifiedFile& file) { return file.URI == entry.URI; });
    if (wanted && !kept) set.Files.push_back(std::move(verified));
  }
  return set;
}

}  // namespace Quillomar
