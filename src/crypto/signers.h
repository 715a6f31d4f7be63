#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto.h"
#include "persist/serializable.h"

namespace Quillomar {

// One signed file of a batch signature.
class TSignature : public TSerializable {
 public:
  std::string URI;             // the file's bare name
  std::string HashValue;       // SHA-1 of the whole file, Base64 text form
  std::string SignatureValue;  // signature of that hash, Base64 text form

  std::string NodeName() const override { return "Signature"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

using TSignatureList = TSerializableListImpl<TSignature>;

// The signature file of an exchange file set.
class TBatchSignature : public TSerializable {
 public:
  TSignatureList Signatures;

  std::string NodeName() const override { return "BatchSignature"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

// Embedded signature of a meta file: the signed content, this start marker,
// the Base64 text of the signature, this end marker. Together they form an
// XML comment after the document, so the file still loads as XML.
inline constexpr std::string_view kEmbeddedSignatureStart = "<!--BEGIN SIGNATURE\n";
inline constexpr std::string_view kEmbeddedSignatureEnd = "END SIGNATURE-->";

// Checks embedded signatures with a public key.
class TCryptoSigner {
 public:
  TCryptoSigner(TCryptoProvider& provider, const TPublicKey& key)
      : provider_(provider), key_(key) {}

  // Checks the embedded signature of the file. The signature covers the bytes
  // before the first start marker; anything after the end marker is ignored.
  // A missing marker raises Exception naming the file, a signature that does
  // not match ECryptoInvalidSignature.
  void VerifyFile(const std::string& path) const;

 private:
  TCryptoProvider& provider_;
  const TPublicKey& key_;
};

// The authority's side of embedded signatures: the content followed by its
// signature. Content holding a zero byte or a start marker is refused, since
// the check would not see the same content.
std::string SignEmbedded(TCryptoProvider& provider, const TPublicKey& privateKey,
                         std::string_view content);

// Signs the files of an exchange file set into one signature file, or checks
// such a file.
class TCryptoBatchSigner {
 public:
  // A private key to sign, or a public key to check.
  TCryptoBatchSigner(TCryptoProvider& provider, const TPublicKey& key)
      : provider_(provider), key_(key) {}

  // Appends a file to sign; a path given twice is signed twice.
  void AddFile(const std::string& path) { files_.push_back(path); }
  const std::vector<std::string>& Files() const { return files_; }

  // Hashes and signs every listed file, in order, and writes the signature
  // file's XML to the stream.
  void WriteSignature(std::ostream& stream);
  // Writes the signature file; it is replaced only once every file is signed.
  void WriteSignatureFile(const std::string& path);

  // Checks every entry of a signature file against the files of `folder`.
  // `metaHash` receives the HashValue of the entry that names the set's meta
  // file, and stays empty when none does. Raises ECryptoException for a
  // missing or empty signature file and for an entry whose URI is not a bare
  // file name, ECryptoInvalidHash or ECryptoInvalidSignature for the first
  // entry that fails, and EOSError for a listed file that cannot be read.
  void VerifySignatureFile(const std::string& signatureFile, const std::string& folder,
                           std::string& metaHash);

  // The check of one entry, as VerifySignatureFile makes it. When the listed
  // file opens and the entry names the set's meta file, `metaHash` (if given)
  // receives its HashValue, whether or not the hash then matches.
  void VerifyEntry(const TSignature& entry, const std::string& folder,
                   std::string* metaHash = nullptr);
  // Reads a signature file for checking: ECryptoException when it is missing
  // or has no entries.
  static void LoadSignatureFile(const std::string& signatureFile, TBatchSignature& signature);
  // True when the entry names the set's meta file (by its suffix, any letter case).
  static bool NamesMetaFile(std::string_view uri);

 private:
  TCryptoProvider& provider_;
  const TPublicKey& key_;
  std::vector<std::string> files_;
};

}  // namespace Quillomar
