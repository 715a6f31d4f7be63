#include "crypto/signers.h"

#include <sstream>

#include <gtest/gtest.h>

#include "crypto/authority_key.h"
#include "crypto/base64.h"
#include "crypto/test_support.h"

namespace Quillomar {
namespace {

using Testing::Quote;
using Testing::RunCommand;

std::string Reversed(std::string bytes) {
  return std::string(bytes.rbegin(), bytes.rend());
}

std::string Message(const std::exception& error) {
  return error.what();
}

// One site's key pair, made once, and a file set in a scratch folder.
class BatchSignatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    provider_ = new TCryptoProvider;
    siteKey_ = new TPrivateKey(*provider_);
    siteKey_->Generate();
    otherKey_ = new TPrivateKey(*provider_);
    otherKey_->Generate();
  }
  static void TearDownTestSuite() {
    delete otherKey_;
    delete siteKey_;
    delete provider_;
  }

  void SetUp() override {
    WriteWholeFile(folder_ / "1_2_req.req", "<Request/>\n");
    WriteWholeFile(folder_ / "1_2_req.met", "<MetaConfig/>\n");
    WriteWholeFile(folder_ / "1_2_req.exp", std::string(300000, 'x'));
    publicKey_.LoadFromText(siteKey_->PublicKeyText());
  }

  std::string SignSet(const std::vector<std::string>& names) {
    TCryptoBatchSigner signer(*provider_, *siteKey_);
    for (const std::string& name : names) signer.AddFile(folder_ / name);
    std::string file = folder_ / "set.sig";
    signer.WriteSignatureFile(file);
    return file;
  }

  void Verify(const std::string& signatureFile, std::string& metaHash) {
    TCryptoBatchSigner checker(*provider_, publicKey_);
    checker.VerifySignatureFile(signatureFile, folder_.Path(), metaHash);
  }

  static TCryptoProvider* provider_;
  static TPrivateKey* siteKey_;
  static TPrivateKey* otherKey_;
  TTestFolder folder_;
  TPublicKey publicKey_{*provider_};
};

TCryptoProvider* BatchSignatures::provider_ = nullptr;
TPrivateKey* BatchSignatures::siteKey_ = nullptr;
TPrivateKey* BatchSignatures::otherKey_ = nullptr;

TEST_F(BatchSignatures, SignedSetVerifiesAndReportsTheMetaHash) {
  std::string file = SignSet({"1_2_req.req", "1_2_req.met", "1_2_req.exp"});
  TBatchSignature batch;
  batch.LoadFromFile(file);
  ASSERT_EQ(batch.Signatures.Count(), 3u);
  EXPECT_EQ(batch.Signatures[0].URI, "1_2_req.req");
  EXPECT_EQ(batch.Signatures[1].URI, "1_2_req.met");
  EXPECT_EQ(batch.Signatures[2].URI, "1_2_req.exp");
  // Values keep their line feeds through the XML.
  EXPECT_EQ(batch.Signatures[1].HashValue.size(), 29u);
  EXPECT_EQ(batch.Signatures[1].HashValue.back(), '\n');
  EXPECT_EQ(std::count(batch.Signatures[2].SignatureValue.begin(),
                       batch.Signatures[2].SignatureValue.end(), '\n'),
            5);

  std::string metaHash = "stale";
  EXPECT_NO_THROW(Verify(file, metaHash));
  EXPECT_EQ(metaHash, batch.Signatures[1].HashValue);
  THash hash(*provider_);
  hash.HashFile(folder_ / "1_2_req.met");
  EXPECT_EQ(metaHash, hash.ValueAsText());
}

TEST_F(BatchSignatures, NoMetaEntryGivesAnEmptyHashAndTheSuffixIgnoresCase) {
  std::string metaHash = "stale";
  Verify(SignSet({"1_2_req.req"}), metaHash);
  EXPECT_EQ(metaHash, "");
  std::rename((folder_ / "1_2_req.met").c_str(), (folder_ / "1_2_req.MET").c_str());
  Verify(SignSet({"1_2_req.req", "1_2_req.MET"}), metaHash);
  EXPECT_FALSE(metaHash.empty());
}

TEST_F(BatchSignatures, DuplicateEntriesAreSignedTwiceAndBothPass) {
  std::string file = SignSet({"1_2_req.met", "1_2_req.met"});
  TBatchSignature batch;
  batch.LoadFromFile(file);
  ASSERT_EQ(batch.Signatures.Count(), 2u);
  EXPECT_EQ(batch.Signatures[0].SaveToString(), batch.Signatures[1].SaveToString());
  std::string metaHash;
  EXPECT_NO_THROW(Verify(file, metaHash));
}

TEST_F(BatchSignatures, ChangedByteFailsTheHashNamingTheFile) {
  std::string file = SignSet({"1_2_req.req", "1_2_req.exp"});
  std::string data = ReadWholeFile(folder_ / "1_2_req.exp");
  data[150000] = 'y';
  WriteWholeFile(folder_ / "1_2_req.exp", data);
  std::string metaHash;
  try {
    Verify(file, metaHash);
    FAIL() << "no error";
  } catch (const ECryptoInvalidHash& error) {
    EXPECT_NE(Message(error).find("1_2_req.exp"), std::string::npos) << error.what();
  }
}

TEST_F(BatchSignatures, ChangedSignatureCharacterFailsTheSignature) {
  std::string file = SignSet({"1_2_req.req"});
  TBatchSignature batch;
  batch.LoadFromFile(file);
  std::string& value = batch.Signatures[0].SignatureValue;
  value[10] = value[10] == 'Q' ? 'R' : 'Q';
  batch.SaveToFile(file);
  std::string metaHash;
  EXPECT_THROW(Verify(file, metaHash), ECryptoInvalidSignature);
}

TEST_F(BatchSignatures, AnotherSitesKeyFailsTheSignature) {
  TCryptoBatchSigner signer(*provider_, *otherKey_);
  signer.AddFile(folder_ / "1_2_req.req");
  signer.WriteSignatureFile(folder_ / "set.sig");
  std::string metaHash;
  EXPECT_THROW(Verify(folder_ / "set.sig", metaHash), ECryptoInvalidSignature);
}

TEST_F(BatchSignatures, MissingOrEmptySignatureFileIsRefused) {
  std::string metaHash;
  EXPECT_THROW(Verify(folder_ / "missing.sig", metaHash), ECryptoException);
  WriteWholeFile(
      folder_ / "empty.sig",
      "<?xml version=\"1.0\"?>\n<BatchSignature>\n  <Signatures />\n</BatchSignature>\n");
  try {
    Verify(folder_ / "empty.sig", metaHash);
    FAIL() << "no error";
  } catch (const ECryptoException& error) {
    EXPECT_NE(Message(error).find("empty.sig"), std::string::npos);
  }
}

TEST_F(BatchSignatures, ListedFileThatIsMissingRaisesTheOpenError) {
  std::string file = SignSet({"1_2_req.req"});
  std::remove((folder_ / "1_2_req.req").c_str());
  std::string metaHash;
  EXPECT_THROW(Verify(file, metaHash), EOSError);
}

// The meta entry's hash is reported once its file opens, before the file's
// hash is compared: a missing meta file reports none, a changed one its entry's.
TEST_F(BatchSignatures, MetaHashIsReportedOnlyForAMetaFileThatOpens) {
  std::string file = SignSet({"1_2_req.req", "1_2_req.met"});
  TBatchSignature batch;
  batch.LoadFromFile(file);
  const std::string recorded = batch.Signatures[1].HashValue;
  std::string original = ReadWholeFile(folder_ / "1_2_req.met");

  WriteWholeFile(folder_ / "1_2_req.met", original + " ");
  std::string metaHash;
  EXPECT_THROW(Verify(file, metaHash), ECryptoInvalidHash);
  EXPECT_EQ(metaHash, recorded);

  std::remove((folder_ / "1_2_req.met").c_str());
  metaHash = "stale";
  EXPECT_THROW(Verify(file, metaHash), EOSError);
  EXPECT_EQ(metaHash, "");
}

TEST_F(BatchSignatures, UriThatIsNotABareFileNameIsRefused) {
  WriteWholeFile(folder_ / "outside", "not part of the set");
  const std::string uris[] = {"../outside", "sub/1_2_req.req", "..",         ".",
                              "",           "..\\outside",     "/etc/passwd"};
  for (const std::string& uri : uris) {
    std::string xml = "<?xml version=\"1.0\"?>\n<BatchSignature><Signatures><Signature URI=\"" +
                      uri +
                      "\" HashValue=\"x\" SignatureValue=\"y\" /></Signatures></BatchSignature>\n";
    WriteWholeFile(folder_ / "bad.sig", xml);
    std::string metaHash;
    try {
      Verify(folder_ / "bad.sig", metaHash);
      ADD_FAILURE() << "no error for " << uri;
    } catch (const ECryptoInvalidHash&) {
      ADD_FAILURE() << "the file behind " << uri << " was read";
    } catch (const ECryptoException& error) {
      EXPECT_NE(Message(error).find("\"" + uri + "\""), std::string::npos) << error.what();
    }
  }
}

TEST_F(BatchSignatures, PublicKeyCannotSign) {
  TCryptoBatchSigner signer(*provider_, publicKey_);
  signer.AddFile(folder_ / "1_2_req.req");
  std::ostringstream out;
  EXPECT_THROW(signer.WriteSignature(out), ECryptoException);
}

// A signature file made without our code: the openssl command line signs, the
// XML is written by hand in the form another site sends.
TEST_F(BatchSignatures, HandMadeSignatureFileFromOpensslVerifies) {
  std::string blob = DecodeBase64(siteKey_->SaveToText());
  WriteWholeFile(folder_ / "key.blob", blob);
  std::string pem = folder_ / "key.pem";
  Testing::TCommandResult converted = RunCommand(
      "openssl rsa -inform MSBLOB -in " + Quote(folder_ / "key.blob") + " -out " + Quote(pem));
  ASSERT_EQ(converted.ExitCode, 0) << converted.Output;
  std::string xml = "<?xml version=\"1.0\"?>\n<BatchSignature>\n  <Signatures>\n";
  for (std::string name : {"1_2_req.met", "1_2_req.exp"}) {
    Testing::TCommandResult digest =
        RunCommand("openssl dgst -sha1 -binary " + Quote(folder_ / name));
    Testing::TCommandResult signature =
        RunCommand("openssl dgst -sha1 -sign " + Quote(pem) + " " + Quote(folder_ / name));
    ASSERT_EQ(signature.ExitCode, 0) << signature.Output;
    auto attribute = [](std::string text) {
      std::string escaped;
      for (char c : text) escaped += c == '\n' ? std::string("&#xA;") : std::string(1, c);
      return escaped;
    };
    xml += "    <Signature URI=\"" + std::string(name) + "\" HashValue=\"" +
           attribute(EncodeBase64(digest.Output)) + "\" SignatureValue=\"" +
           attribute(EncodeBase64(Reversed(signature.Output))) + "\"/>\n";
  }
  xml += "  </Signatures>\n</BatchSignature>\n";
  WriteWholeFile(folder_ / "hand.sig", xml);
  std::string metaHash;
  EXPECT_NO_THROW(Verify(folder_ / "hand.sig", metaHash));
  EXPECT_EQ(metaHash.size(), 29u);
}

// ---------------------------------------------------------------------------

class EmbeddedSignatures : public ::testing::Test {
 protected:
  void SetUp() override {
    authorityKey_.LoadFromFile(QM_TEST_AUTHORITY_PRIVATE_KEY);
    LoadBuiltInAuthorityKey(builtIn_);
  }

  std::string SignedFile(const std::string& content) {
    std::string file = folder_ / "meta.met";
    WriteWholeFile(file, SignEmbedded(provider_, authorityKey_, content));
    return file;
  }

  void Verify(const std::string& file) { TCryptoSigner(provider_, builtIn_).VerifyFile(file); }

  TTestFolder folder_;
  TCryptoProvider provider_;
  TPrivateKey authorityKey_{provider_};
  TPublicKey builtIn_{provider_};
  const std::string content_ = "<?xml version=\"1.0\"?>\n<MetaConfig Version=\"3\" />\n";
};

TEST_F(EmbeddedSignatures, BuiltInKeyIsTheTestAuthorityByDefault) {
  TPublicKey fromFile(provider_);
  fromFile.LoadFromFile(QM_TEST_AUTHORITY_PUBLIC_KEY);
  EXPECT_EQ(builtIn_.PublicKeyText(), fromFile.PublicKeyText());
  EXPECT_EQ(builtIn_.PublicKeyText(), authorityKey_.PublicKeyText());
  EXPECT_FALSE(builtIn_.HasPrivatePart());
}

TEST_F(EmbeddedSignatures, SignedFileIsContentMarkersAndSignature) {
  std::string file = SignedFile(content_);
  std::string text = ReadWholeFile(file);
  ASSERT_EQ(text.substr(0, content_.size()), content_);
  EXPECT_EQ(text.find(kEmbeddedSignatureStart), content_.size());
  EXPECT_NO_THROW(Verify(file));
}

TEST_F(EmbeddedSignatures, TextAfterTheEndMarkerDoesNotMatter) {
  std::string file = SignedFile(content_);
  WriteWholeFile(file,
                 ReadWholeFile(file) + "trailing text\r\n" + std::string(kEmbeddedSignatureStart));
  EXPECT_NO_THROW(Verify(file));
}

TEST_F(EmbeddedSignatures, ChangedContentFailsTheSignature) {
  std::string file = SignedFile(content_);
  std::string text = ReadWholeFile(file);
  text[text.find('3')] = '4';
  WriteWholeFile(file, text);
  EXPECT_THROW(Verify(file), ECryptoInvalidSignature);
}

TEST_F(EmbeddedSignatures, OtherKeyFailsTheSignature) {
  TPrivateKey other(provider_);
  other.Generate();
  WriteWholeFile(folder_ / "meta.met", SignEmbedded(provider_, other, content_));
  EXPECT_THROW(Verify(folder_ / "meta.met"), ECryptoInvalidSignature);
}

TEST_F(EmbeddedSignatures, MissingMarkerIsAPlainErrorNamingTheFile) {
  std::string signedText = SignEmbedded(provider_, authorityKey_, content_);
  const std::string broken[] = {
      content_,                                                      // no markers
      signedText.substr(0, signedText.find(kEmbeddedSignatureEnd)),  // no end marker
      content_ + std::string(1, '\0') +
          signedText.substr(content_.size()),  // markers after a zero byte
  };
  for (const std::string& text : broken) {
    WriteWholeFile(folder_ / "meta.met", text);
    try {
      Verify(folder_ / "meta.met");
      ADD_FAILURE() << "no error";
    } catch (const ECryptoException& error) {
      ADD_FAILURE() << "a signature error for a missing marker: " << error.what();
    } catch (const Exception& error) {
      EXPECT_NE(Message(error).find(folder_ / "meta.met"), std::string::npos);
    }
  }
}

TEST_F(EmbeddedSignatures, SignerRefusesContentItCouldNotCheck) {
  EXPECT_THROW(
      SignEmbedded(provider_, authorityKey_, SignEmbedded(provider_, authorityKey_, content_)),
      Exception);
  EXPECT_THROW(SignEmbedded(provider_, authorityKey_, std::string("a\0b", 3)), Exception);
}

TEST_F(EmbeddedSignatures, OpensslMadeSignatureVerifies) {
  WriteWholeFile(folder_ / "key.blob", DecodeBase64(ReadWholeFile(QM_TEST_AUTHORITY_PRIVATE_KEY)));
  WriteWholeFile(folder_ / "content", content_);
  Testing::TCommandResult converted =
      RunCommand("openssl rsa -inform MSBLOB -in " + Quote(folder_ / "key.blob") + " -out " +
                 Quote(folder_ / "key.pem"));
  ASSERT_EQ(converted.ExitCode, 0) << converted.Output;
  Testing::TCommandResult signature = RunCommand(
      "openssl dgst -sha1 -sign " + Quote(folder_ / "key.pem") + " " + Quote(folder_ / "content"));
  ASSERT_EQ(signature.ExitCode, 0);
  // Windows line ends inside the Base64 text are skipped.
  std::string base64 = EncodeBase64(Reversed(signature.Output));
  std::string crlf;
  for (char c : base64) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  WriteWholeFile(folder_ / "meta.met", content_ + std::string(kEmbeddedSignatureStart) + crlf +
                                           std::string(kEmbeddedSignatureEnd) + "\r\n");
  EXPECT_NO_THROW(Verify(folder_ / "meta.met"));
}

}  // namespace
}  // namespace Quillomar
