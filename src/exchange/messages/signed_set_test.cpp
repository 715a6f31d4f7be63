/*
 * Tests the signed-name lists for each request type and for responses. It also shows that a
 * replication request set whose signature leaves out the data file fails verification once the
 * required names are passed. Names builds the expected names from the fixed stem of site 7/1's
 * export.
 */
#include "exchange/messages/signed_set.h"

#include <gtest/gtest.h>

#include "crypto/signers.h"
#include "platform/files.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

// Emitent 7, filial 1 and the export identity, joined by underscores as the descriptor names its
// files.
constexpr const char* kStem = "7_1_0123456789ABCDEF0123456789ABCDEF";

// The descriptor of one export of site 7/1.
struct TDescriptor : TExportFile {
  TDescriptor() {
    ExportID = "0123456789ABCDEF0123456789ABCDEF";
    EmitentID = 7;
    FilialID = 1;
  }
};

std::vector<std::string> Names(std::initializer_list<const char*> suffixes) {
  std::vector<std::string> names;
  for (const char* suffix : suffixes) names.push_back(std::string(kStem) + suffix);
  return names;
}

TEST(SignedSet, RequestSetListsTheDataFileOnlyForRequestsThatCarryAnExport) {
  const std::pair<TRequestType, std::vector<std::string>> cases[] = {
      {TRequestType::REPLICATION, Names({".req", ".met", ".exp"})},
      {TRequestType::CORRECTION_MERGE, Names({".req", ".met", ".exp"})},
      {TRequestType::COMPARISON_MERGE, Names({".req", ".met", ".exp"})},
      {TRequestType::COMPARISON, Names({".req", ".met"})},
      {TRequestType::CORRECTION_COMPARE, Names({".req", ".met"})},
      {TRequestType::CORRECTION_COMPARE_AUTO, Names({".req", ".met"})},
  };
  for (const auto& [type, expected] : cases)
    EXPECT_EQ(RequestSetSignedNames(TDescriptor(), type), expected) << static_cast<int>(type);
}

TEST(SignedSet, ResponseSetListsMetaDataAndResponse) {
  EXPECT_EQ(ResponseSetSignedNames(TDescriptor()), Names({".met", ".exp", ".rsp"}));
}

// A replication request whose signature file leaves out the data file does
// not verify once the set's names are required, whatever it does list.
TEST(SignedSet, RequestSetWithoutItsDataFileFailsTheCheck) {
  TTestFolder folder;
  // Replication needs three names here: request, meta and data.
  std::vector<std::string> names = RequestSetSignedNames(TDescriptor(), TRequestType::REPLICATION);
  for (const std::string& name : names) WriteWholeFile(folder / name, "content of " + name);
  TCryptoProvider provider;
  TPrivateKey siteKey(provider);
  siteKey.Generate();
  TCryptoBatchSigner signer(provider, siteKey);
  // Only the first two files are signed, which leaves the data file out.
  signer.AddFile(folder / names[0]);
  signer.AddFile(folder / names[1]);
  signer.WriteSignatureFile(folder / "set.sig");

  TPublicKey publicKey(provider);
  publicKey.LoadFromText(siteKey.PublicKeyText());
  TCryptoBatchSigner checker(provider, publicKey);
  std::string metaHash;
  // With no required names, the partial signature verifies, so the failure below comes from the
  // required list alone.
  EXPECT_NO_THROW(checker.VerifySignatureFile(folder / "set.sig", folder.Path(), {}, metaHash));
  try {
    checker.VerifySignatureFile(folder / "set.sig", folder.Path(), names, metaHash);
    // Reached only if verification accepts the incomplete list.
    FAIL() << "no error";
  } catch (const ECryptoException& error) {
    // The error names the signature file and the data file it does not list.
    EXPECT_EQ(std::string(error.what()), "The signature file \"" + (folder / "set.sig") +
                                             "\" does not list \"" + names[2] +
                                             "\", a file of its set");
  }
}

}  // namespace
}  // namespace Quillomar
