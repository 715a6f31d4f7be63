/*
 * Checks the key, hash and signature classes against the openssl command line. The OpensslKeys
 * suite makes one key pair with openssl in PEM and MSBLOB form, keeps it in a folder shared by all
 * its tests, and gives each test a fresh TCryptoProvider. Signatures cross between the two sides
 * only after their bytes are reversed, since THash uses the least-significant-first order and
 * openssl dgst uses big-endian. The other tests generate their own keys or files, or use in-memory
 * streams, so none of them depends on that shared folder.
 */
#include "crypto/crypto.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>

#include <gtest/gtest.h>

#include "crypto/base64.h"
#include "crypto/test_support.h"

namespace Quillomar {
namespace {

using Testing::Quote;
using Testing::RunCommand;

// Turns a signature between THash's byte order and openssl's. Reversing twice gives back the
// input, so one helper serves both directions.
std::string Reversed(std::string bytes) {
  return std::string(bytes.rbegin(), bytes.rend());
}

// A command that exits with a non-zero code is reported as a fatal failure, together with the
// command and everything it printed.
void ExpectCommand(const std::string& command) {
  Testing::TCommandResult result = RunCommand(command);
  ASSERT_EQ(result.ExitCode, 0) << command << "\n" << result.Output;
}

// A key pair made by the openssl command line, in PEM and in key blob form;
// made once for the suite, since generating keys is slow.
class OpensslKeys : public ::testing::Test {
 protected:
  // The folder is static and allocated on the heap so that one folder, and one slow key
  // generation, serves every test in the suite; TearDownTestSuite deletes it. The .blob files are
  // the MSBLOB form whose Base64 text LoadFromText reads.
  static void SetUpTestSuite() {
    folder_ = new TTestFolder;
    const TTestFolder& f = *folder_;
    ExpectCommand("openssl genrsa -out " + Quote(f / "key.pem") + " 2048");
    ExpectCommand("openssl rsa -in " + Quote(f / "key.pem") + " -pubout -out " +
                  Quote(f / "pub.pem"));
    ExpectCommand("openssl rsa -in " + Quote(f / "key.pem") + " -outform MSBLOB -out " +
                  Quote(f / "key.blob"));
    ExpectCommand("openssl rsa -in " + Quote(f / "key.pem") + " -pubout -outform MSBLOB -out " +
                  Quote(f / "pub.blob"));
    WriteWholeFile(f / "data", "The data of one exchange file\n");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  // Builds key text the way the program reads it: the Base64 of a blob file's raw bytes.
  static std::string KeyText(const std::string& blobFile) {
    return EncodeBase64(ReadWholeFile(*folder_ / blobFile));
  }

  static TTestFolder* folder_;
  TCryptoProvider provider_;
};

TTestFolder* OpensslKeys::folder_ = nullptr;

// The PEM public key from the same pair lets openssl judge the signature on its own terms, without
// going through the blob import.
TEST_F(OpensslKeys, OurSignatureReversedVerifiesWithOpensslDgst) {
  TPrivateKey key(provider_);
  key.LoadFromText(KeyText("key.blob"));
  THash hash(provider_);
  hash.HashFile(*folder_ / "data");
  WriteWholeFile(*folder_ / "sig", Reversed(hash.Sign(key)));
  Testing::TCommandResult result =
      RunCommand("openssl dgst -sha1 -verify " + Quote(*folder_ / "pub.pem") + " -signature " +
                 Quote(*folder_ / "sig") + " " + Quote(*folder_ / "data"));
  EXPECT_EQ(result.ExitCode, 0) << result.Output;
  EXPECT_NE(result.Output.find("Verified OK"), std::string::npos) << result.Output;
}

// openssl signs in big-endian order, so its file must be reversed before Verify accepts it. The
// checks that follow each change one thing and expect ECryptoInvalidSignature, not a provider
// error.
TEST_F(OpensslKeys, OpensslSignatureReversedVerifiesWithOurs) {
  ExpectCommand("openssl dgst -sha1 -sign " + Quote(*folder_ / "key.pem") + " -out " +
                Quote(*folder_ / "sig") + " " + Quote(*folder_ / "data"));
  TPublicKey key(provider_);
  key.LoadFromText(KeyText("pub.blob"));
  THash hash(provider_);
  hash.HashFile(*folder_ / "data");
  std::string signature = Reversed(ReadWholeFile(*folder_ / "sig"));
  EXPECT_NO_THROW(hash.Verify(signature, key));

  // The same signature in OpenSSL's own (big-endian) order is not ours.
  EXPECT_THROW(hash.Verify(ReadWholeFile(*folder_ / "sig"), key), ECryptoInvalidSignature);
  std::string changed = signature;
  // Flips the lowest bit of a single byte in the middle of a 256-byte signature.
  changed[100] ^= 0x01;
  EXPECT_THROW(hash.Verify(changed, key), ECryptoInvalidSignature);
  // A signature one byte short must still count as a mismatch, not as a library failure.
  EXPECT_THROW(hash.Verify(signature.substr(1), key), ECryptoInvalidSignature);
  // HashBytes starts a new hash, so the earlier signature no longer matches the value now held.
  hash.HashBytes("other data");
  EXPECT_THROW(hash.Verify(signature, key), ECryptoInvalidSignature);
}

// Besides accepting openssl's exchange-key algorithm, the export must reproduce both blob files
// byte for byte.
TEST_F(OpensslKeys, ImportedKeysKeepTheirAlgorithmAndExportTheSameBlob) {
  TPrivateKey key(provider_);
  key.LoadFromText(KeyText("key.blob"));
  EXPECT_EQ(key.Algorithm(), kExchangeKeyAlgorithm);  // OpenSSL writes 0xA400
  EXPECT_EQ(DecodeBase64(key.SaveToText()), ReadWholeFile(*folder_ / "key.blob"));
  EXPECT_EQ(DecodeBase64(key.PublicKeyText()), ReadWholeFile(*folder_ / "pub.blob"));
  EXPECT_EQ(key.Bits(), 2048u);
}

// Each line feed becomes a space, a CR, a line feed and two more spaces. Those characters are
// outside the Base64 alphabet and are skipped, so both texts hold the same key. Exporting it again
// must give the clean text.
TEST_F(OpensslKeys, KeyTextWithWindowsLineEndsAndSpacesImportsTheSameKey) {
  std::string clean = KeyText("pub.blob");
  std::string messy;
  for (char c : clean) messy += c == '\n' ? std::string(" \r\n  ") : std::string(1, c);
  TPublicKey a(provider_), b(provider_);
  a.LoadFromText(clean);
  b.LoadFromText(messy);
  EXPECT_EQ(a.PublicKeyText(), b.PublicKeyText());
  EXPECT_EQ(a.PublicKeyText(), clean);
}

// Bytes 4 to 7 of the blob hold the algorithm, least significant byte first, and the loop rewrites
// them for each case. Only the two RSA values are accepted. One key object is reused, so each
// accepted load replaces the key from the case before it.
TEST_F(OpensslKeys, BlobAlgorithmMustBeAnRsaSignatureOrExchangeKey) {
  std::string blob = ReadWholeFile(*folder_ / "pub.blob");
  TPublicKey key(provider_);
  const std::pair<uint32_t, bool> cases[] = {
      {0x2400, true}, {0xA400, true}, {0x2200, false}, {0x6610, false}};
  for (auto [algorithm, accepted] : cases) {
    for (int i = 0; i < 4; ++i) blob[4 + i] = static_cast<char>(algorithm >> (8 * i));
    if (accepted) {
      EXPECT_NO_THROW(key.LoadFromText(EncodeBase64(blob))) << std::hex << algorithm;
      EXPECT_EQ(key.Algorithm(), algorithm);
      // Exported again with the algorithm it came with.
      EXPECT_EQ(DecodeBase64(key.PublicKeyText()), blob);
    } else {
      EXPECT_THROW(key.LoadFromText(EncodeBase64(blob)), ECryptoProviderError)
          << std::hex << algorithm;
    }
  }
}

// A public blob, text that is not Base64, empty text and a private blob cut off after 300 bytes
// are each refused by TPrivateKey, and none of them leaves a key behind.
TEST_F(OpensslKeys, RefusesWhatIsNotTheKeyAsked) {
  TPrivateKey privateKey(provider_);
  EXPECT_THROW(privateKey.LoadFromText(KeyText("pub.blob")), ECryptoProviderError);
  EXPECT_THROW(privateKey.LoadFromText("not a key"), ECryptoProviderError);
  EXPECT_THROW(privateKey.LoadFromText(""), ECryptoProviderError);
  std::string truncated = ReadWholeFile(*folder_ / "key.blob").substr(0, 300);
  EXPECT_THROW(privateKey.LoadFromText(EncodeBase64(truncated)), ECryptoProviderError);
  EXPECT_TRUE(privateKey.Empty());

  // A public key object takes a private blob too, and is then a key pair.
  TPublicKey publicKey(provider_);
  publicKey.LoadFromText(KeyText("key.blob"));
  EXPECT_TRUE(publicKey.HasPrivatePart());
  // The key held before goes first: after a failed load nothing can sign or
  // check with it any more.
  const std::string refused[] = {"AAAA", KeyText("pub.blob")};
  for (const std::string& text : refused) {
    TPrivateKey held(provider_);
    held.LoadFromText(KeyText("key.blob"));
    EXPECT_THROW(held.LoadFromText(text), ECryptoProviderError);
    EXPECT_TRUE(held.Empty());
    EXPECT_FALSE(held.HasPrivatePart());
    THash hash(provider_);
    hash.HashBytes("data");
    EXPECT_THROW(hash.Sign(held), ECryptoException);
  }
}

// openssl must be able to read the generated private blob, check it, derive a PEM public key from
// it and verify a signature made here with it.
TEST(GeneratedKey, IsA2048BitSignatureKeyThatOpensslReads) {
  TTestFolder folder;
  TCryptoProvider provider;
  TPrivateKey key(provider);
  key.Generate();
  EXPECT_EQ(key.Bits(), 2048u);
  std::string privateBlob = DecodeBase64(key.SaveToText());
  std::string publicBlob = DecodeBase64(key.PublicKeyText());
  // Blob type, version, reserved, then the signature key algorithm 0x2400.
  EXPECT_EQ(privateBlob.substr(0, 8), std::string("\x07\x02\x00\x00\x00\x24\x00\x00", 8));
  EXPECT_EQ(publicBlob.substr(0, 8), std::string("\x06\x02\x00\x00\x00\x24\x00\x00", 8));
  EXPECT_EQ(privateBlob.substr(8, 4), "RSA2");
  EXPECT_EQ(publicBlob.substr(8, 4), "RSA1");

  WriteWholeFile(folder / "key.blob", privateBlob);
  WriteWholeFile(folder / "data", "signed by a generated key");
  ExpectCommand("openssl rsa -inform MSBLOB -in " + Quote(folder / "key.blob") + " -check -noout");
  ExpectCommand("openssl rsa -inform MSBLOB -in " + Quote(folder / "key.blob") + " -pubout -out " +
                Quote(folder / "pub.pem"));
  THash hash(provider);
  hash.HashFile(folder / "data");
  WriteWholeFile(folder / "sig", Reversed(hash.Sign(key)));
  ExpectCommand("openssl dgst -sha1 -verify " + Quote(folder / "pub.pem") + " -signature " +
                Quote(folder / "sig") + " " + Quote(folder / "data"));

  // Our own text round-trips to the same key.
  TPrivateKey again(provider);
  again.LoadFromText(key.SaveToText());
  EXPECT_EQ(again.SaveToText(), key.SaveToText());
  EXPECT_EQ(again.Algorithm(), kSignatureKeyAlgorithm);
}

// The public half alone can verify but not sign. An empty key fails in Handle with
// ECryptoException. Generate(64) is below kMinimumKeyBits, so it throws, yet the pair is still
// emptied.
TEST(GeneratedKey, PublicKeyCannotSign) {
  TCryptoProvider provider;
  TPrivateKey pair(provider);
  pair.Generate();
  TPublicKey publicKey(provider);
  publicKey.LoadFromText(pair.PublicKeyText());
  THash hash(provider);
  hash.HashBytes("x");
  EXPECT_THROW(hash.Sign(publicKey), ECryptoException);
  EXPECT_NO_THROW(hash.Verify(hash.Sign(pair), publicKey));
  TPublicKey empty(provider);
  EXPECT_THROW(hash.Verify(hash.Sign(pair), empty), ECryptoException);

  // Generating replaces the pair held before even when generation fails.
  EXPECT_THROW(pair.Generate(64), ECryptoProviderError);
  EXPECT_TRUE(pair.Empty());
  EXPECT_THROW(hash.Sign(pair), ECryptoException);
}

// Keys that can be factored are refused wherever they come in: made here, or
// read as private or public key text (a 512-bit pair from the openssl command line).
TEST(ShortKey, UnderTheMinimumIsRefusedNamingItsLength) {
  // The 512-bit pair is used in three ways: the private blob on a TPrivateKey, and both blobs on a
  // TPublicKey. Every path must raise the same message, which names the key's length and the
  // minimum.
  TTestFolder folder;
  ExpectCommand("openssl genrsa -out " + Quote(folder / "key.pem") + " 512");
  ExpectCommand("openssl rsa -in " + Quote(folder / "key.pem") + " -outform MSBLOB -out " +
                Quote(folder / "key.blob"));
  ExpectCommand("openssl rsa -in " + Quote(folder / "key.pem") + " -pubout -outform MSBLOB -out " +
                Quote(folder / "pub.blob"));
  TCryptoProvider provider;
  const std::string expected =
      "The key is a 512-bit RSA key; keys of fewer than 1024 bits are refused";
  TPrivateKey pair(provider);
  TPublicKey publicKey(provider);
  const struct {
    TPublicKey* Key;
    std::string Blob;
  } cases[] = {{&pair, "key.blob"}, {&publicKey, "pub.blob"}, {&publicKey, "key.blob"}};
  for (const auto& c : cases) {
    try {
      c.Key->LoadFromText(EncodeBase64(ReadWholeFile(folder / c.Blob)));
      ADD_FAILURE() << "no error for " << c.Blob;
    } catch (const ECryptoProviderError& error) {
      EXPECT_EQ(std::string(error.what()), expected) << c.Blob;
    }
    EXPECT_TRUE(c.Key->Empty());
  }
  // pair is still empty here, so Generate's refusal is checked on its own.
  try {
    pair.Generate(512);
    FAIL() << "no error";
  } catch (const ECryptoProviderError& error) {
    EXPECT_EQ(std::string(error.what()), expected);
  }
  // The minimum itself is accepted.
  ExpectCommand("openssl genrsa -out " + Quote(folder / "key.pem") + " 1024");
  // Overwrites the 512-bit blob, so the load below reads the 1024-bit key.
  ExpectCommand("openssl rsa -in " + Quote(folder / "key.pem") + " -outform MSBLOB -out " +
                Quote(folder / "key.blob"));
  EXPECT_NO_THROW(pair.LoadFromText(EncodeBase64(ReadWholeFile(folder / "key.blob"))));
  EXPECT_EQ(pair.Bits(), 1024u);
}

// The text is one character past kSmallFileLimit and made only of 'A', a Base64 character, so the
// refusal comes from its length alone and not from its content.
TEST(KeyText, StreamLongerThanTheSmallFileLimitIsRefused) {
  TCryptoProvider provider;
  TPublicKey key(provider);
  std::istringstream stream(std::string(kSmallFileLimit + 1, 'A'));
  try {
    key.LoadFromStream(stream);
    FAIL() << "no error";
  } catch (const ECryptoProviderError& error) {
    EXPECT_EQ(std::string(error.what()), "The key text is longer than the limit of 16777216 bytes");
  }
}

// The expected text is the Base64 form of the SHA-1 of zero bytes, followed by the line feed that
// ValueAsText adds.
TEST(Hash, EmptyFileGivesTheSha1OfNoBytes) {
  TTestFolder folder;
  WriteWholeFile(folder / "empty", "");
  TCryptoProvider provider;
  THash hash(provider);
  hash.HashFile(folder / "empty");
  EXPECT_EQ(hash.ValueAsText(), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=\n");
}

// 700000 bytes take three reads with the default buffer (262144, 262144, 175712), 171 reads at
// 4096 (the last one 3680 bytes) and 100000 reads at 7. Every buffer size must still give
// openssl's digest.
TEST(Hash, AgreesWithOpensslDgstAcrossBufferSizes) {
  TTestFolder folder;
  std::string data;
  for (int i = 0; i < 700000; ++i) data += static_cast<char>(i * 7 + i / 13);
  WriteWholeFile(folder / "data", data);
  Testing::TCommandResult result =
      RunCommand("openssl dgst -sha1 -binary " + Quote(folder / "data"));
  ASSERT_EQ(result.ExitCode, 0);
  std::string expected = EncodeBase64(result.Output);
  TCryptoProvider provider;
  for (size_t buffer : {kHashBufferSize, size_t{4096}, size_t{7}}) {
    THash hash(provider, buffer);
    hash.HashFile(folder / "data");
    EXPECT_EQ(hash.ValueAsText(), expected) << buffer;
  }
}

// One stream is reused across the cases, and the buffer of 3 makes every range take several reads.
// End is clamped to 10, so {5, 1000} hashes "56789". A start past the end, or after the end,
// hashes nothing.
TEST(Hash, RangeIsClampedToTheStream) {
  TCryptoProvider provider;
  THash range(provider, 3), expected(provider);
  std::istringstream stream("0123456789");
  const struct {
    uint64_t Start, End;
    std::string Bytes;
  } cases[] = {{2, 6, "2345"}, {5, 1000, "56789"}, {0, 10, "0123456789"}, {20, 30, ""}, {7, 3, ""}};
  for (const auto& c : cases) {
    range.HashStream(stream, c.Start, c.End);
    expected.HashBytes(c.Bytes);
    EXPECT_EQ(range.ValueAsText(), expected.ValueAsText()) << c.Start << ".." << c.End;
  }
}

// The error message must contain the path, and a folder is refused as well as a missing file.
TEST(Hash, MissingFileNamesIt) {
  TCryptoProvider provider;
  THash hash(provider);
  try {
    hash.HashFile("/nonexistent/quillomar.exp");
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/quillomar.exp"), std::string::npos);
  }
  TTestFolder folder;
  EXPECT_THROW(hash.HashFile(folder.Path()), EOSError);
}

// Only regular files are hashed: a device or a FIFO named for hashing fails at
// once, whether or not a writer holds the FIFO open.
TEST(Hash, FileThatIsNotRegularFailsAtOnce) {
  // The symlink leads to a character device. Opening the FIFO read-write and non-blocking keeps a
  // writer on it without waiting for a peer, so the test covers a FIFO that a blocking open would
  // not wait on.
  TTestFolder folder;
  ASSERT_EQ(::symlink("/dev/zero", (folder / "device").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  int writer = ::open((folder / "fifo").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  TCryptoProvider provider;
  THash hash(provider);
  for (std::string name : {"device", "fifo"}) {
    try {
      hash.HashFile(folder / name);
      ADD_FAILURE() << "no error for " << name;
    } catch (const EOSError& error) {
      EXPECT_NE(std::string(error.what()).find(folder / name), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("it is not a regular file"), std::string::npos)
          << error.what();
    }
  }
  ::close(writer);
}

}  // namespace
}  // namespace Quillomar
