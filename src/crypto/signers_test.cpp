/*
 * Checks batch signatures (TCryptoBatchSigner) and embedded signatures (SignEmbedded with
 * TCryptoSigner) end to end on real files in scratch folders. The BatchSignatures fixture makes
 * two key pairs once per suite and, for each test, writes a three-file set and loads only the
 * public half of the site key, so every check runs with a key that cannot sign. Its helpers sign
 * names into set.sig, check a signature file against the folder, and write signature files by hand
 * so malformed or ambiguous XML can be fed to the checker. EmbeddedSignatures signs with the test
 * authority's private key and checks with the built-in public key. Several cases build signatures
 * with the openssl command line to show that files made outside this code also verify.
 */
#include "crypto/signers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>

#include <gtest/gtest.h>

#include "crypto/authority_key.h"
#include "crypto/base64.h"
#include "crypto/test_support.h"

namespace Quillomar {
namespace {

using Testing::Quote;
using Testing::RunCommand;

// The signature bytes openssl writes are stored in SignatureValue in reverse order, as the openssl
// cases below show by verifying them.
std::string Reversed(std::string bytes) {
  return std::string(bytes.rbegin(), bytes.rend());
}

// Turns what() into a std::string so the tests can use find and == on messages.
std::string Message(const std::exception& error) {
  return error.what();
}

// One site's key pair, made once, and a file set in a scratch folder.
class BatchSignatures : public ::testing::Test {
 protected:
  // The objects are raw statics because they must exist before any fixture object is built: the
  // publicKey_ member is initialised from *provider_. Generating keys once keeps every test on the
  // same two pairs.
  static void SetUpTestSuite() {
    provider_ = new TCryptoProvider;
    siteKey_ = new TPrivateKey(*provider_);
    siteKey_->Generate();
    otherKey_ = new TPrivateKey(*provider_);
    otherKey_->Generate();
  }
  // Deletes in reverse order of creation, so both keys go before the provider they were made with.
  static void TearDownTestSuite() {
    delete otherKey_;
    delete siteKey_;
    delete provider_;
  }

  // Each test starts from a request file, a meta file (.met, the suffix NamesMetaFile looks for)
  // and a 300000-byte data file. publicKey_ receives only the public text of siteKey_.
  void SetUp() override {
    WriteWholeFile(folder_ / "1_2_req.req", "<Request/>\n");
    WriteWholeFile(folder_ / "1_2_req.met", "<MetaConfig/>\n");
    WriteWholeFile(folder_ / "1_2_req.exp", std::string(300000, 'x'));
    publicKey_.LoadFromText(siteKey_->PublicKeyText());
  }

  // Names are joined to the scratch folder, and the result is always folder/set.sig, replaced on
  // every call.
  std::string SignSet(const std::vector<std::string>& names) {
    TCryptoBatchSigner signer(*provider_, *siteKey_);
    for (const std::string& name : names) signer.AddFile(folder_ / name);
    std::string file = folder_ / "set.sig";
    signer.WriteSignatureFile(file);
    return file;
  }

  // Checks with the public key only. With the default empty `required`, no file has to be listed,
  // so only the listed entries are checked and the returned set holds no files.
  TVerifiedSet Verify(const std::string& signatureFile, std::string& metaHash,
                      const std::vector<std::string>& required = {}) {
    TCryptoBatchSigner checker(*provider_, publicKey_);
    return checker.VerifySignatureFile(signatureFile, folder_.Path(), required, metaHash);
  }

  // A signature file written by hand around the given Signature elements.
  std::string HandWritten(const std::string& signatures) {
    // The text is pasted in unescaped, so callers can inject duplicate attributes, foreign
    // elements or character references.
    std::string file = folder_ / "hand.sig";
    WriteWholeFile(file, "<?xml version=\"1.0\"?>\n<BatchSignature><Signatures>" + signatures +
                             "</Signatures></BatchSignature>\n");
    return file;
  }

  // The Signature element our signer wrote for one file, as XML text.
  std::string SignedElement(const std::string& name) {
    // Signs one file into set.sig, reloads it and saves entry 0 again; the substr drops whatever
    // SaveToString writes before the element, so the result can be concatenated inside
    // <Signatures>.
    TBatchSignature batch;
    batch.LoadFromFile(SignSet({name}));
    std::string xml = batch.Signatures[0].SaveToString();
    return xml.substr(xml.find("<Signature "));
  }

  static TCryptoProvider* provider_;
  static TPrivateKey* siteKey_;
  static TPrivateKey* otherKey_;
  TTestFolder folder_;
  // Valid only because SetUpTestSuite has already set provider_ when the fixture is constructed.
  TPublicKey publicKey_{*provider_};
};

// Null until SetUpTestSuite runs for the suite.
TCryptoProvider* BatchSignatures::provider_ = nullptr;
TPrivateKey* BatchSignatures::siteKey_ = nullptr;
TPrivateKey* BatchSignatures::otherKey_ = nullptr;

TEST_F(BatchSignatures, SignedSetVerifiesAndReportsTheMetaHash) {
  std::string file = SignSet({"1_2_req.req", "1_2_req.met", "1_2_req.exp"});
  TBatchSignature batch;
  batch.LoadFromFile(file);
  // Entries come out in AddFile order, which the index checks below depend on.
  ASSERT_EQ(batch.Signatures.Count(), 3u);
  EXPECT_EQ(batch.Signatures[0].URI, "1_2_req.req");
  EXPECT_EQ(batch.Signatures[1].URI, "1_2_req.met");
  EXPECT_EQ(batch.Signatures[2].URI, "1_2_req.exp");
  // Values keep their line feeds through the XML.
  EXPECT_EQ(batch.Signatures[1].HashValue.size(), 29u);
  EXPECT_EQ(batch.Signatures[1].HashValue.back(), '\n');
  // The wrapped Base64 of the signature holds five line feeds, and all of them must survive the
  // attribute round trip.
  EXPECT_EQ(std::count(batch.Signatures[2].SignatureValue.begin(),
                       batch.Signatures[2].SignatureValue.end(), '\n'),
            5);

  // Seeded with a value so the test shows that Verify overwrites it.
  std::string metaHash = "stale";
  EXPECT_NO_THROW(Verify(file, metaHash));
  EXPECT_EQ(metaHash, batch.Signatures[1].HashValue);
  // An independent hash of the meta file must match, so the text form of THash is the same one
  // that signing stores.
  THash hash(*provider_);
  hash.HashFile(folder_ / "1_2_req.met");
  EXPECT_EQ(metaHash, hash.ValueAsText());
}

TEST_F(BatchSignatures, NoMetaEntryGivesAnEmptyHashAndTheSuffixIgnoresCase) {
  std::string metaHash = "stale";
  // A set without a .met entry must clear metaHash to "", not leave the stale value.
  Verify(SignSet({"1_2_req.req"}), metaHash);
  EXPECT_EQ(metaHash, "");
  // Renaming to an upper-case suffix shows that the meta entry is found regardless of letter case.
  std::rename((folder_ / "1_2_req.met").c_str(), (folder_ / "1_2_req.MET").c_str());
  Verify(SignSet({"1_2_req.req", "1_2_req.MET"}), metaHash);
  EXPECT_FALSE(metaHash.empty());
}

TEST_F(BatchSignatures, DuplicateEntriesAreSignedTwiceAndBothPass) {
  std::string file = SignSet({"1_2_req.met", "1_2_req.met"});
  TBatchSignature batch;
  batch.LoadFromFile(file);
  ASSERT_EQ(batch.Signatures.Count(), 2u);
  // The same path signed twice yields byte-identical entries, and the checker accepts both.
  EXPECT_EQ(batch.Signatures[0].SaveToString(), batch.Signatures[1].SaveToString());
  std::string metaHash;
  EXPECT_NO_THROW(Verify(file, metaHash));
}

TEST_F(BatchSignatures, ChangedByteFailsTheHashNamingTheFile) {
  std::string file = SignSet({"1_2_req.req", "1_2_req.exp"});
  std::string data = ReadWholeFile(folder_ / "1_2_req.exp");
  // Byte 150000 lies in the middle of the 300000-byte file, so the change is neither at the start
  // nor at the end.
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

// The Base64 is loaded and saved through the object model, so only the one changed character
// differs.
TEST_F(BatchSignatures, ChangedSignatureCharacterFailsTheSignature) {
  std::string file = SignSet({"1_2_req.req"});
  TBatchSignature batch;
  batch.LoadFromFile(file);
  std::string& value = batch.Signatures[0].SignatureValue;
  // Swapping between 'Q' and 'R' keeps the text valid Base64, so the failure comes from the
  // signature check, not from decoding.
  value[10] = value[10] == 'Q' ? 'R' : 'Q';
  batch.SaveToFile(file);
  std::string metaHash;
  EXPECT_THROW(Verify(file, metaHash), ECryptoInvalidSignature);
}

TEST_F(BatchSignatures, AnotherSitesKeyFailsTheSignature) {
  // Signed with the other site's private key but checked with the site key's public half.
  TCryptoBatchSigner signer(*provider_, *otherKey_);
  signer.AddFile(folder_ / "1_2_req.req");
  signer.WriteSignatureFile(folder_ / "set.sig");
  std::string metaHash;
  EXPECT_THROW(Verify(folder_ / "set.sig", metaHash), ECryptoInvalidSignature);
}

TEST_F(BatchSignatures, MissingOrEmptySignatureFileIsRefused) {
  std::string metaHash;
  // A missing file and a file with an empty Signatures element must both be refused as crypto
  // errors; the second message must also name the file.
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
  // The signature is valid but its file is gone: the open error propagates unchanged instead of
  // being turned into a crypto error.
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

  // One appended space changes the hash. metaHash still receives the recorded value, because it is
  // reported once the file opens and before the hash is compared.
  WriteWholeFile(folder_ / "1_2_req.met", original + " ");
  std::string metaHash;
  EXPECT_THROW(Verify(file, metaHash), ECryptoInvalidHash);
  EXPECT_EQ(metaHash, recorded);

  // With the meta file removed, nothing opens, so the "stale" seed is cleared to "" before the
  // EOSError.
  std::remove((folder_ / "1_2_req.met").c_str());
  metaHash = "stale";
  EXPECT_THROW(Verify(file, metaHash), EOSError);
  EXPECT_EQ(metaHash, "");
}

TEST_F(BatchSignatures, UriThatIsNotABareFileNameIsRefused) {
  // The file exists, so an entry that followed "../outside" would really open something.
  WriteWholeFile(folder_ / "outside", "not part of the set");
  const std::string uris[] = {"../outside", "sub/1_2_req.req", "..",         ".",
                              "",           "..\\outside",     "/etc/passwd"};
  // HashValue "x" can never match, so any URI that reached a file would end in ECryptoInvalidHash.
  // That catch comes first so a read file is reported as a failure; a correct refusal quotes the
  // URI in its message.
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

// A signature proves only what it lists: a set's file that the signature file
// leaves out fails the check by name, before any file is read.
TEST_F(BatchSignatures, RequiredFileThatIsNotListedFailsNamingIt) {
  std::string file = SignSet({"1_2_req.req", "1_2_req.met"});
  // The listed file is deleted: if the check read files before comparing names, this would surface
  // as EOSError instead of the expected message.
  std::remove((folder_ / "1_2_req.req").c_str());
  std::string metaHash;
  try {
    Verify(file, metaHash, {"1_2_req.req", "1_2_req.met", "1_2_req.exp"});
    FAIL() << "no error";
  } catch (const ECryptoException& error) {
    EXPECT_EQ(Message(error), "The signature file \"" + file +
                                  "\" does not list \"1_2_req.exp\", a file of its set");
  }
  try {
    // Two missing names are reported in `required` order, with the plural wording.
    Verify(file, metaHash, {"1_2_req.rsp", "1_2_req.req", "1_2_req.exp"});
    FAIL() << "no error";
  } catch (const ECryptoException& error) {
    EXPECT_EQ(Message(error), "The signature file \"" + file +
                                  "\" does not list \"1_2_req.rsp\", \"1_2_req.exp\", files of "
                                  "its set");
  }
}

// What the caller uses is what was hashed: the meta file as the bytes read,
// every other required file through the handle it was hashed through, also
// after a sender put other files in their places.
TEST_F(BatchSignatures, VerifiedSetHandsBackTheBytesThatWereChecked) {
  std::string file = SignSet({"1_2_req.req", "1_2_req.met", "1_2_req.exp"});
  std::string metaHash;
  // .req is listed and checked but not required, so only two files come back.
  TVerifiedSet set = Verify(file, metaHash, {"1_2_req.met", "1_2_req.exp"});
  ASSERT_EQ(set.Files.size(), 2u);

  // rename replaces the directory entries while the checked set still holds what was hashed.
  for (std::string name : {"1_2_req.met", "1_2_req.exp"}) {
    WriteWholeFile(folder_ / "swapped", "<MetaConfig>swapped</MetaConfig>\n");
    ASSERT_EQ(std::rename((folder_ / "swapped").c_str(), (folder_ / name).c_str()), 0);
  }
  EXPECT_EQ(set.File("1_2_req.met").Content, "<MetaConfig/>\n");
  // A meta file is kept only as Content; its handle stays closed.
  EXPECT_FALSE(set.File("1_2_req.met").Handle.IsOpen());
  const TFileHandle& data = set.File("1_2_req.exp").Handle;
  ASSERT_TRUE(data.IsOpen());
  // Asking for one byte more than the original 300000 shows that the handle still reads the old
  // file, not the short replacement.
  std::string read(300001, '\0');
  TIOResult got = data.ReadAt(read.data(), read.size(), 0);
  EXPECT_EQ(got.Bytes, 300000u);
  EXPECT_EQ(read.substr(0, got.Bytes), std::string(300000, 'x'));
  // A listed file that was not required is checked, not kept.
  try {
    set.File("1_2_req.req");
    FAIL() << "no error";
  } catch (const ECryptoException& error) {
    EXPECT_EQ(Message(error), "\"1_2_req.req\" is not a required file of the checked set");
  }
}

// A listed name that is a FIFO or a device fails at once, never hangs or hashes
// whatever the device hands out.
TEST_F(BatchSignatures, ListedFileThatIsNotRegularFailsAtOnce) {
  std::string file = SignSet({"1_2_req.exp"});
  std::remove((folder_ / "1_2_req.exp").c_str());
  // A link to /dev/zero would never reach end of file if it were hashed, so it must be refused
  // before any read.
  ASSERT_EQ(::symlink("/dev/zero", (folder_ / "1_2_req.exp").c_str()), 0);
  std::string metaHash;
  try {
    Verify(file, metaHash);
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_NE(Message(error).find("it is not a regular file"), std::string::npos) << error.what();
  }

  std::remove((folder_ / "1_2_req.exp").c_str());
  // A FIFO with no data would block a reader; the check must refuse it by type instead.
  ASSERT_EQ(::mkfifo((folder_ / "1_2_req.exp").c_str(), 0600), 0);
  // A writer holds the FIFO open, so even a blocking open would return.
  int writer = ::open((folder_ / "1_2_req.exp").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  try {
    Verify(file, metaHash);
    ADD_FAILURE() << "no error";
  } catch (const EOSError& error) {
    EXPECT_NE(Message(error).find("it is not a regular file"), std::string::npos) << error.what();
  }
  ::close(writer);
}

// Duplicates are allowed and count: 1000 entries pass, 1001 are refused by
// their number before any listed file is read.
TEST_F(BatchSignatures, EntriesOfOneSignatureFileAreCapped) {
  // 1000 copies of the same entry reach the cap exactly and pass.
  std::string element = SignedElement("1_2_req.met");
  std::string thousand;
  for (size_t i = 0; i < kMaxSignatureEntries; ++i) thousand += element;
  std::string metaHash;
  EXPECT_NO_THROW(Verify(HandWritten(thousand), metaHash));

  // The meta file is removed, so reaching any file read would raise EOSError; the 1001-entry file
  // must be refused by its count first.
  std::remove((folder_ / "1_2_req.met").c_str());
  std::string file = HandWritten(thousand + element);
  try {
    Verify(file, metaHash);
    FAIL() << "no error";
  } catch (const ECryptoException& error) {
    EXPECT_EQ(Message(error),
              "The signature file \"" + file + "\" lists 1001 entries; at most 1000 are accepted");
  }

  TCryptoBatchSigner signer(*provider_, *siteKey_);
  // The signer applies the same cap: 1001 AddFile calls for one path are refused as a whole.
  for (size_t i = 0; i <= kMaxSignatureEntries; ++i) signer.AddFile(folder_ / "1_2_req.req");
  std::ostringstream out;
  try {
    signer.WriteSignature(out);
    FAIL() << "no error";
  } catch (const ECryptoException& error) {
    EXPECT_EQ(Message(error),
              "Cannot sign 1001 files in one signature file; at most 1000 are accepted");
  }
}

// Every way a signature file could say one thing to this program and another
// to the next reader is refused, naming what is wrong.
TEST_F(BatchSignatures, AmbiguousSignatureFilesAreRefused) {
  std::string good = SignedElement("1_2_req.req");
  std::string other = SignedElement("1_2_req.met");
  // The 17 replaced characters are exactly URI="1_2_req.req" (5 + 11 + 1).
  auto withUri = [&](const std::string& uri) {
    std::string element = good;
    element.replace(element.find("URI=\"1_2_req.req\""), 17, "URI=\"" + uri + "\"");
    return element;
  };
  // The .met entry renamed to .req keeps its own hash, giving one name with two different hashes.
  std::string differentHash = other;
  differentHash.replace(differentHash.find("URI=\"1_2_req.met\""), 17, "URI=\"1_2_req.req\"");
  struct TCase {
    std::string Signatures;
    std::string Expected;  // part of the message
  } cases[] = {
      {withUri("1_2_req.req\" URI=\"1_2_req.met"),
       "The element <Signature> has the attribute URI twice"},
      {good + "<Other URI=\"1_2_req.met\"/>",
       "lists an element <Other> where only <Signature> may stand"},
      {withUri("1_2_req.req&#0;.met"), "refers to the control character U+0000"},
      {withUri("1_2_req.req&#x0000;"), "refers to the control character U+0000"},
      {withUri("1_2_req&#1;.req"), "refers to the control character U+0001"},
      {withUri("1_2_req&#10;.req"),
       "lists \"1_2_req\\x0A.req\", a file name with a control character"},
      {withUri("1_2_req&#127;.req"),
       "lists \"1_2_req\\x7F.req\", a file name with a control character"},
      {good + differentHash, "lists \"1_2_req.req\" twice with different hashes"},
  };
  for (const TCase& c : cases) {
    std::string metaHash;
    try {
      Verify(HandWritten(c.Signatures), metaHash);
      ADD_FAILURE() << "no error for " << c.Signatures;
    } catch (const Exception& error) {
      EXPECT_NE(Message(error).find(c.Expected), std::string::npos) << c.Signatures << "\n"
                                                                    << error.what();
    }
  }
  // The same entry twice is the format's own duplicate, and passes.
  std::string metaHash;
  // Two identical entries are not ambiguous, so they pass.
  EXPECT_NO_THROW(Verify(HandWritten(good + good), metaHash));
}

TEST_F(BatchSignatures, PublicKeyCannotSign) {
  TCryptoBatchSigner signer(*provider_, publicKey_);
  signer.AddFile(folder_ / "1_2_req.req");
  std::ostringstream out;
  // A signer built on a public key must refuse to write a signature.
  EXPECT_THROW(signer.WriteSignature(out), ECryptoException);
}

// A signature file made without our code: the openssl command line signs, the
// XML is written by hand in the form another site sends.
TEST_F(BatchSignatures, HandMadeSignatureFileFromOpensslVerifies) {
  // The saved private key text is Base64 of a key blob that `openssl rsa -inform MSBLOB` converts
  // to PEM.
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
    // Line feeds are written as &#xA; because a literal line feed in an attribute is normalised to
    // a space by XML parsing, which would change the Base64 text.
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
  // The meta entry's hash from openssl has the same 29-character form as ours.
  EXPECT_EQ(metaHash.size(), 29u);
}

// ---------------------------------------------------------------------------

class EmbeddedSignatures : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loads the test authority's private key from the path in QM_TEST_AUTHORITY_PRIVATE_KEY;
    // builtIn_ gets the built-in public key, which the next test ties to the same authority.
    authorityKey_.LoadFromFile(QM_TEST_AUTHORITY_PRIVATE_KEY);
    LoadBuiltInAuthorityKey(builtIn_);
  }

  // Always writes folder/meta.met, replacing the previous file.
  std::string SignedFile(const std::string& content) {
    std::string file = folder_ / "meta.met";
    WriteWholeFile(file, SignEmbedded(provider_, authorityKey_, content));
    return file;
  }

  void Verify(const std::string& file) { TCryptoSigner(provider_, builtIn_).VerifyFile(file); }

  TTestFolder folder_;
  TCryptoProvider provider_;
  // Declared after provider_, so provider_ is already constructed when both keys take it.
  TPrivateKey authorityKey_{provider_};
  TPublicKey builtIn_{provider_};
  const std::string content_ = "<?xml version=\"1.0\"?>\n<MetaConfig Version=\"3\" />\n";
};

TEST_F(EmbeddedSignatures, BuiltInKeyIsTheTestAuthorityByDefault) {
  TPublicKey fromFile(provider_);
  fromFile.LoadFromFile(QM_TEST_AUTHORITY_PUBLIC_KEY);
  EXPECT_EQ(builtIn_.PublicKeyText(), fromFile.PublicKeyText());
  EXPECT_EQ(builtIn_.PublicKeyText(), authorityKey_.PublicKeyText());
  // The built-in key must carry no private part, so it can only verify.
  EXPECT_FALSE(builtIn_.HasPrivatePart());
}

TEST_F(EmbeddedSignatures, SignedFileIsContentMarkersAndSignature) {
  std::string file = SignedFile(content_);
  std::string text = ReadWholeFile(file);
  ASSERT_EQ(text.substr(0, content_.size()), content_);
  // The start marker follows the content directly, with nothing inserted between them.
  EXPECT_EQ(text.find(kEmbeddedSignatureStart), content_.size());
  EXPECT_NO_THROW(Verify(file));
}

TEST_F(EmbeddedSignatures, TextAfterTheEndMarkerDoesNotMatter) {
  std::string file = SignedFile(content_);
  // Trailing text, even a second start marker, follows the end marker and is ignored, because the
  // signature covers only the bytes before the first start marker.
  WriteWholeFile(file,
                 ReadWholeFile(file) + "trailing text\r\n" + std::string(kEmbeddedSignatureStart));
  EXPECT_NO_THROW(Verify(file));
}

TEST_F(EmbeddedSignatures, ChangedContentFailsTheSignature) {
  std::string file = SignedFile(content_);
  std::string text = ReadWholeFile(file);
  // The first '3' is the Version value, inside the signed part.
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
  // The zero byte in the third text hides both markers, since everything from it on is ignored.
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

// A meta file whose lines end in CR LF, markers included, as a Windows tool
// writes it: the signature covers the CR LF content before the start marker.
TEST_F(EmbeddedSignatures, CrLfLineEndsAroundTheMarkersAreAccepted) {
  std::string content = "<?xml version=\"1.0\"?>\r\n<MetaConfig Version=\"3\" />\r\n";
  THash hash(provider_);
  hash.HashBytes(content);
  // THash::Sign output is Base64-encoded without reversal, so Sign and the check share one byte
  // order.
  std::string base64 = EncodeBase64(hash.Sign(authorityKey_));
  std::string crlf;
  for (char c : base64) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string file = folder_ / "meta.met";
  WriteWholeFile(file, content + "<!--BEGIN SIGNATURE\r\n" + crlf + "END SIGNATURE-->\r\n");
  EXPECT_NO_THROW(Verify(file));
  // What comes back is the CR LF content alone, without the marker's CR LF.
  EXPECT_EQ(TCryptoSigner(provider_, builtIn_).VerifyContent(ReadWholeFile(file), file), content);

  // A start tag followed by anything else is not the marker.
  WriteWholeFile(file, content + "<!--BEGIN SIGNATURE \r\n" + crlf + "END SIGNATURE-->\r\n");
  try {
    Verify(file);
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(Message(error), "The file \"" + file + "\" carries no embedded signature");
  }
  // Content that holds either form of the marker cannot be signed.
  try {
    SignEmbedded(provider_, authorityKey_, content + "<!--BEGIN SIGNATURE\r\n");
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(Message(error), "The content to sign already carries an embedded signature");
  }
}

// What the check hands back is the signed content alone, never what follows it.
TEST_F(EmbeddedSignatures, VerifiedContentIsTheSignedPart) {
  // Unsigned text after the end marker must not be part of what VerifyContent returns.
  std::string text = SignEmbedded(provider_, authorityKey_, content_) + "<Unsigned/>\n";
  EXPECT_EQ(TCryptoSigner(provider_, builtIn_).VerifyContent(text, "meta.met"), content_);
}

TEST_F(EmbeddedSignatures, SignerRefusesContentItCouldNotCheck) {
  // Already signed content holds a start marker, and the second text holds a zero byte; both are
  // refused.
  EXPECT_THROW(
      SignEmbedded(provider_, authorityKey_, SignEmbedded(provider_, authorityKey_, content_)),
      Exception);
  EXPECT_THROW(SignEmbedded(provider_, authorityKey_, std::string("a\0b", 3)), Exception);
}

TEST_F(EmbeddedSignatures, OpensslMadeSignatureVerifies) {
  // The authority's private key file is Base64 text of the blob that openssl converts.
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
