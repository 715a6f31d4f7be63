/*
 * Tests the Base64 encoding at sizes callers rely on (hash and signature values), with line-feed
 * placement, published vectors and a noisy decode. It also covers every size around the line and
 * buffer boundaries for both the string and stream forms, and agreement with the openssl command
 * line.
 */
#include "crypto/base64.h"

#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "crypto/test_support.h"

namespace Quillomar {
namespace {

// Deterministic for a given seed, so a failing size repeats; each byte is the low eight bits of
// one generator output.
std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// Splits at line feeds without keeping them; a text ending in two line feeds gives a final empty
// line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(Base64, HashSizedValueIsOneLineOf28Characters) {
  // Twenty bytes make seven groups of four characters, 28 in all, plus the closing line feed: 29.
  std::string text = EncodeBase64(RandomBytes(20, 1));
  ASSERT_EQ(text.size(), 29u);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find('\n'), 28u);
}

TEST(Base64, SignatureSizedValueIsFourFullLinesAndAPaddedFifth) {
  // 256 bytes: four lines of 54 bytes give 288 characters, and the remaining 40 bytes give 14
  // groups, 56 characters; as 40 is one more than a multiple of three, the last group carries two
  // padding signs.
  std::string text = EncodeBase64(RandomBytes(256, 2));
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i].size(), 72u) << "line " << i;
  EXPECT_EQ(lines[4].size(), 56u);
  EXPECT_EQ(lines[4].substr(54), "==");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5);
}

TEST(Base64, FullLastLineEndsInTwoLineFeedsAndEmptyDataInOne) {
  // 54 bytes fill exactly one line of 72 characters.
  std::string text = EncodeBase64(RandomBytes(54, 3));
  EXPECT_EQ(text.size(), 74u);
  EXPECT_EQ(text.substr(72), "\n\n");
  EXPECT_EQ(EncodeBase64(""), "\n");
}

TEST(Base64, KnownVectors) {
  // RFC 4648 test vectors, in the line-fed form.
  const std::pair<std::string, std::string> cases[] = {
      {"f", "Zg==\n"},        {"fo", "Zm8=\n"},        {"foo", "Zm9v\n"},
      {"foob", "Zm9vYg==\n"}, {"fooba", "Zm9vYmE=\n"}, {"foobar", "Zm9vYmFy\n"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(EncodeBase64(plain), coded) << plain;
    EXPECT_EQ(DecodeBase64(coded), plain) << plain;
  }
}

TEST(Base64, DecoderSkipsEverythingOutsideTheAlphabet) {
  std::string bytes = RandomBytes(200, 4);
  std::string text = EncodeBase64(bytes);
  std::string noisy;
  for (char c : text) {
    // Each line feed becomes a carriage return, line feed, space and tab, and every 'A' is
    // followed by a byte outside ASCII and an asterisk.
    noisy += c == '\n' ? std::string("\r\n \t") : std::string(1, c);
    if (c == 'A') noisy += "\x80*";
  }
  EXPECT_EQ(DecodeBase64(noisy), bytes);
}

TEST(Base64, RoundTripsEverySizeAcrossTheBuffer) {
  for (size_t size : {0u, 1u, 2u, 3u, 53u, 54u, 55u, 4095u, 4096u, 4097u, 12289u}) {
    std::string bytes = RandomBytes(size, static_cast<unsigned>(size));
    std::string text = EncodeBase64(bytes);
    EXPECT_EQ(DecodeBase64(text), bytes) << size;
    // The stream form gives the same text.
    std::istringstream in(bytes);
    std::ostringstream out;
    EncodeBase64(in, out);
    EXPECT_EQ(out.str(), text) << size;
    std::istringstream codedIn(text);
    std::ostringstream decoded;
    DecodeBase64(codedIn, decoded);
    EXPECT_EQ(decoded.str(), bytes) << size;
  }
}

TEST(Base64, AgreesWithTheOpensslCommandLine) {
  TTestFolder folder;
  std::string bytes = RandomBytes(1000, 5);
  WriteWholeFile(folder / "data", bytes);
  Testing::TCommandResult result =
      Testing::RunCommand("openssl base64 -A -in " + Testing::Quote(folder / "data"));
  ASSERT_EQ(result.ExitCode, 0) << result.Output;
  std::string ours = EncodeBase64(bytes);
  ours.erase(std::remove(ours.begin(), ours.end(), '\n'), ours.end());
  EXPECT_EQ(ours, result.Output);
}

}  // namespace
}  // namespace Quillomar
