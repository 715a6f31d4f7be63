#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/crypto.h"
#include "persist/serializable.h"
#include "platform/file_handle.h"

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
// XML comment after the document, so the file still loads as XML. The start
// marker is written with a line feed; one read may end in CR LF instead.
inline constexpr std::string_view kEmbeddedSignatureStart = "<!--BEGIN SIGNATURE\n";
inline constexpr std::string_view kEmbeddedSignatureStartTag = "<!--BEGIN SIGNATURE";
inline constexpr std::string_view kEmbeddedSignatureEnd = "END SIGNATURE-->";

// Most entries one signature file may list, duplicates included; a set has
// three files, so more is never a set.
inline constexpr size_t kMaxSignatureEntries = 1000;

// Checks embedded signatures with a public key.
class TCryptoSigner {
 public:
  TCryptoSigner(TCryptoProvider& provider, const TPublicKey& key)
      : provider_(provider), key_(key) {}

  // Checks the embedded signature of content in memory; `name` names it in
  // messages. The signature covers the bytes before the first start marker;
  // anything after the end marker is ignored, and so is everything from the
  // first zero byte on. Returns the signed bytes, the only part to use. A
  // missing marker raises Exception naming the file, a signature that does
  // not match ECryptoInvalidSignature.
  std::string_view VerifyContent(std::string_view content, const std::string& name) const;
  // Reads the file once (ReadWholeFile) and checks it as above.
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

// One checked entry as it was checked. A meta file is read whole and hashed
// in memory, and Content holds exactly those bytes; any other file is hashed
// through Handle, which stays open, so a file put in its place afterwards is
// never what the caller reads.
struct TVerifiedFile {
  std::string URI;
  std::string Content;  // meta files only
  TFileHandle Handle;   // every other file
};

// The required files of a checked set, each as its first entry checked it.
struct TVerifiedSet {
  std::vector<TVerifiedFile> Files;

  // ECryptoException when the name was not among the required ones.
  const TVerifiedFile& File(std::string_view uri) const;
};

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
  // file's XML to the stream. More than kMaxSignatureEntries files are refused.
  void WriteSignature(std::ostream& stream);
  // Writes the signature file; it is replaced only once every file is signed.
  void WriteSignatureFile(const std::string& path);

  // Checks a signature file against the files of `folder`. A signature proves
  // only what it lists, so `required` names the files of the set that it must
  // list (the signature file itself never among them); a missing one raises
  // ECryptoException naming it before anything is hashed. Then every entry is
  // checked, in file order. `metaHash` receives the HashValue of the entry
  // that names the set's meta file, and stays empty when none does. Raises
  // ECryptoException for a missing, empty, oversized or malformed signature
  // file and for an entry whose URI is not a bare file name,
  // ECryptoInvalidHash or ECryptoInvalidSignature for the first entry that
  // fails, and EOSError for a listed file that cannot be read. Returns the
  // required files as checked.
  TVerifiedSet VerifySignatureFile(const std::string& signatureFile, const std::string& folder,
                                   const std::vector<std::string>& required, std::string& metaHash);

  // The check of one entry, as VerifySignatureFile makes it. When the listed
  // file opens and the entry names the set's meta file, `metaHash` (if given)
  // receives its HashValue, whether or not the hash then matches.
  TVerifiedFile VerifyEntry(const TSignature& entry, const std::string& folder,
                            std::string* metaHash = nullptr);
  // Reads a signature file for checking (ReadWholeFile): ECryptoException when
  // it is missing, has no entries or more than kMaxSignatureEntries, refers to
  // a control character XML does not allow, or lists one name with two hashes.
  static void LoadSignatureFile(const std::string& signatureFile, TBatchSignature& signature);
  // The required names the signature file does not list, in `required` order.
  static std::vector<std::string> MissingNames(const TBatchSignature& signature,
                                               const std::vector<std::string>& required);
  // ECryptoException naming every required name the signature file does not list.
  static void RequireNames(const std::string& signatureFile, const TBatchSignature& signature,
                           const std::vector<std::string>& required);
  // True when the entry names the set's meta file (by its suffix, any letter case).
  static bool NamesMetaFile(std::string_view uri);

 private:
  TCryptoProvider& provider_;
  const TPublicKey& key_;
  std::vector<std::string> files_;
};

}  // namespace Quillomar
