#include "exchange/messages/verified_meta.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "crypto/signers.h"
#include "exchange/messages/signed_set.h"
#include "platform/files.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

// An authority and a site, each with a key pair made once for the suite.
class VerifiedMeta : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    provider_ = new TCryptoProvider;
    authority_ = new TPrivateKey(*provider_);
    authority_->Generate();
    site_ = new TPrivateKey(*provider_);
    site_->Generate();
  }
  static void TearDownTestSuite() {
    delete site_;
    delete authority_;
    delete provider_;
  }

  void SetUp() override { authorityPublic_.LoadFromText(authority_->PublicKeyText()); }

  // A meta configuration whose one table runs `targetPre` before its import.
  static std::string MetaXml(const std::string& targetPre) {
    TMetaConfig meta;
    meta.Version = 4;
    TTableParams& table = meta.ClientDiffParams.Tables.Add();
    table.Target = "CUSTOMERS";
    table.TargetPre = targetPre;
    return meta.SaveToString();
  }

  std::string SignedMeta(const std::string& targetPre) {
    return SignEmbedded(*provider_, *authority_, MetaXml(targetPre));
  }

  static TCryptoProvider* provider_;
  static TPrivateKey* authority_;
  static TPrivateKey* site_;
  TPublicKey authorityPublic_{*provider_};
  TTestFolder folder_;
};

TCryptoProvider* VerifiedMeta::provider_ = nullptr;
TPrivateKey* VerifiedMeta::authority_ = nullptr;
TPrivateKey* VerifiedMeta::site_ = nullptr;

TEST_F(VerifiedMeta, SignedFileLoads) {
  WriteWholeFile(folder_ / "a.met", SignedMeta("delete from staging"));
  TMetaConfig meta;
  LoadVerifiedMetaConfigFile(meta, folder_ / "a.met", *provider_, authorityPublic_);
  EXPECT_EQ(meta.Version, 4);
  ASSERT_EQ(meta.ClientDiffParams.Tables.Count(), 1u);
  EXPECT_EQ(meta.ClientDiffParams.Tables[0].TargetPre, "delete from staging");
}

TEST_F(VerifiedMeta, ChangedSqlIsNeverLoaded) {
  std::string text = SignedMeta("delete from staging");
  text.replace(text.find("delete from staging"), 19, "drop table customers");
  WriteWholeFile(folder_ / "a.met", text);
  TMetaConfig meta;
  try {
    LoadVerifiedMetaConfigFile(meta, folder_ / "a.met", *provider_, authorityPublic_);
    FAIL() << "no error";
  } catch (const ECryptoInvalidSignature& error) {
    EXPECT_EQ(std::string(error.what()),
              "The embedded signature of \"" + (folder_ / "a.met") + "\" is not valid");
  }
  EXPECT_TRUE(meta.ClientDiffParams.Tables.Empty());
}

// Only the signed bytes are parsed: what follows the signature, which anyone
// can append, never reaches the parser.
TEST_F(VerifiedMeta, WhatFollowsTheSignatureIsNeverParsed) {
  TMetaConfig meta;
  LoadVerifiedMetaConfig(meta, SignedMeta("select 1") + "<MetaConfig Version=\"9\"><unclosed",
                         "a.met", *provider_, authorityPublic_);
  EXPECT_EQ(meta.Version, 4);
}

// The sender swaps the meta file for one with its own SQL after the set was
// checked: what is loaded is still the meta file that passed both checks.
TEST_F(VerifiedMeta, SetSwappedAfterTheCheckStillLoadsWhatWasChecked) {
  TExportFile descriptor;
  descriptor.ExportID = "0123456789ABCDEF0123456789ABCDEF";
  descriptor.EmitentID = 7;
  descriptor.FilialID = 1;
  std::vector<std::string> names = RequestSetSignedNames(descriptor, TRequestType::COMPARISON);
  WriteWholeFile(folder_ / descriptor.RequestFileName(), "<Request/>\n");
  WriteWholeFile(folder_ / descriptor.MetaFileName(), SignedMeta("delete from staging"));
  TCryptoBatchSigner signer(*provider_, *site_);
  for (const std::string& name : names) signer.AddFile(folder_ / name);
  signer.WriteSignatureFile(folder_ / descriptor.SignatureFileName());

  TPublicKey sitePublic(*provider_);
  sitePublic.LoadFromText(site_->PublicKeyText());
  std::string metaHash;
  TVerifiedSet set = TCryptoBatchSigner(*provider_, sitePublic)
                         .VerifySignatureFile(folder_ / descriptor.SignatureFileName(),
                                              folder_.Path(), names, metaHash);
  WriteWholeFile(folder_ / "swap", MetaXml("drop table customers"));
  ASSERT_EQ(std::rename((folder_ / "swap").c_str(), (folder_ / descriptor.MetaFileName()).c_str()),
            0);

  TMetaConfig meta;
  LoadVerifiedMetaConfig(meta, set.File(descriptor.MetaFileName()).Content,
                         descriptor.MetaFileName(), *provider_, authorityPublic_);
  ASSERT_EQ(meta.ClientDiffParams.Tables.Count(), 1u);
  EXPECT_EQ(meta.ClientDiffParams.Tables[0].TargetPre, "delete from staging");
}

// A meta file is read through the generic XML loader, which refuses an
// attribute given twice: this program would take the first, another reader
// the last.
TEST_F(VerifiedMeta, AttributeGivenTwiceIsRefused) {
  std::string xml = MetaXml("select 1");
  xml.replace(xml.find("<Table "), 7, "<Table TargetPre=\"drop table customers\" ");
  TMetaConfig meta;
  try {
    LoadVerifiedMetaConfig(meta, SignEmbedded(*provider_, *authority_, xml), "a.met", *provider_,
                           authorityPublic_);
    FAIL() << "no error for " << xml;
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot load \"a.met\": The element <Table> has the attribute TargetPre twice");
  }
}

}  // namespace
}  // namespace Quillomar
