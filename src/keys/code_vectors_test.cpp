// Known answers computed apart from the program by
// src/keys/testdata/make_vectors.py (Python's cryptography package).

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "keys/code_computation.h"
#include "keys/digit_cipher.h"
#include "keys/keys_test_support.h"
#include "keys/triple_des.h"
#include "platform/files.h"
#include "platform/hex.h"

namespace Quillomar {
namespace {

// Returns the whitespace-split lines of code_vectors.txt whose first word is kind. An empty result
// fails the calling test, but still returns.
std::vector<std::vector<std::string>> Vectors(const std::string& kind) {
  std::istringstream lines(ReadWholeFile(QM_SOURCE_DIR "/src/keys/testdata/code_vectors.txt"));
  std::vector<std::vector<std::string>> found;
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    // Fields are split on any whitespace, so no field in the file can hold a space.
    for (std::string word; words >> word;) fields.push_back(word);
    if (!fields.empty() && fields[0] == kind) found.push_back(fields);
  }
  EXPECT_FALSE(found.empty()) << "no " << kind << " vectors";
  return found;
}

std::string Bytes(const std::string& hex) {
  std::string bytes;
  // A bad hex string records a failure and returns whatever HexToBytes left in bytes.
  EXPECT_TRUE(HexToBytes(hex, bytes)) << hex;
  return bytes;
}

const uint8_t* KeyData(const std::string& bytes) {
  return reinterpret_cast<const uint8_t*>(bytes.data());
}

uint32_t Mask(const std::string& hex) {
  // The mask is read as hexadecimal; std::stoul throws when the text has no hex digits.
  return static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
}

TEST(TripleDes, KeyCheckValuesMatchTheVectors) {
  for (const auto& v : Vectors("kcv")) {
    // A kcv line holds the key in hex, then the expected check value in hex.
    std::string key = Bytes(v[1]);
    uint8_t kcv[kKeyCheckValueSize];
    ASSERT_TRUE(KeyCheckValue(KeyData(key), kcv));
    EXPECT_EQ(BytesToHex(kcv, sizeof kcv), v[2]) << v[1];
  }
}

TEST(TripleDes, CbcWithZeroIVMatchesTheVectorsBothWays) {
  for (const auto& v : Vectors("cbc")) {
    std::string key = Bytes(v[1]);
    std::string data = Bytes(v[2]);
    // Encrypts in place with the same buffer as input and output, then decrypts it back, so one
    // line checks both directions.
    ASSERT_TRUE(TripleDesCbc(KeyData(key), data.data(), data.data(), data.size(), true));
    EXPECT_EQ(BytesToHex(data), v[3]);
    ASSERT_TRUE(TripleDesCbc(KeyData(key), data.data(), data.data(), data.size(), false));
    EXPECT_EQ(BytesToHex(data), v[2]);
  }
}

TEST(TripleDes, RefusesALengthThatIsNotWholeBlocks) {
  std::string key(kDesKeySize, '\x01');
  // Twelve bytes is not a whole number of blocks.
  uint8_t data[12] = {};
  EXPECT_FALSE(TripleDesCbc(KeyData(key), data, data, sizeof data, true));
}

TEST(DigitCipher, MatchesTheVectors) {
  for (const auto& v : Vectors("digits")) {
    std::string key = Bytes(v[1]);
    std::string digits = v[3];
    // A digits line holds the key in hex, the mask in hex, the plain digits and the expected
    // encrypted digits.
    ASSERT_TRUE(EncryptDigits(digits, KeyData(key), Mask(v[2]))) << v[3];
    EXPECT_EQ(digits, v[4]) << "key " << v[1] << " mask " << v[2] << " digits " << v[3];
  }
}

TEST(DigitCipher, RefusesOddLengthsNonDigitsAndMoreThan38Digits) {
  std::string key(kDesKeySize, '\x01');
  for (std::string digits :
       std::vector<std::string>{"1", "123", "12345678901", "12a4", "-1234", " 123",
                                std::string(40, '5'), std::string(39, '5')}) {
    std::string kept = digits;
    EXPECT_FALSE(EncryptDigits(digits, KeyData(key), 0)) << kept;
    EXPECT_EQ(digits, kept);
  }
}

TEST(DigitCipher, EmptyDigitsStayEmpty) {
  std::string key(kDesKeySize, '\x01');
  std::string digits;
  // Zero digits is an even count within the limit, so the call succeeds and writes nothing.
  EXPECT_TRUE(EncryptDigits(digits, KeyData(key), 0));
  EXPECT_EQ(digits, "");
}

class ComputeCodeVectors : public ::testing::Test {
 protected:
  void SetUp() override { folder_.MakeAndLoadKek(); }

  // The result of ComputeCode for one vector line, with its issuer key under
  // the loaded KEK.
  TKeyResult Compute(const std::vector<std::string>& v, std::string& code) {
    // A code or fail line holds, after the kind: the issuer key text, the code key in hex, the
    // mask in hex, the digits format, the code format, the key id, u, v, w, then the expected code
    // or result number.
    std::string encrypted = Bytes(folder_.KeyText(v[1]).substr(0, 32));
    EM_KEY key;
    key.KeyID = std::stoi(v[6]);
    std::copy(encrypted.begin(), encrypted.end(), key.Key);
    TCodeValues values;
    std::string codeKey = Bytes(v[2]);
    // The code key's bytes replace those of default-constructed TCodeValues, together with the
    // mask and both formats from the line.
    std::copy(codeKey.begin(), codeKey.end(), values.CodeKey.begin());
    values.Mask = Mask(v[3]);
    values.DigitsFormat = v[4];
    values.CodeFormat = v[5];
    // The key's own id is passed, so the lookup finds this line's single key.
    return ComputeCode({key}, key.KeyID, std::stoll(v[7]), std::stoll(v[8]), std::stoll(v[9]),
                       values, code);
  }

  Testing::TKeysFolder folder_;
};

TEST_F(ComputeCodeVectors, CodesMatchTheVectors) {
  for (const auto& v : Vectors("code")) {
    std::string code;
    ASSERT_EQ(Compute(v, code), TKeyResult::SUCCESS) << v[4] << " " << v[5] << " " << v[6];
    EXPECT_EQ(code, v[10]) << "formats " << v[4] << " " << v[5] << ", key id " << v[6] << ", u "
                           << v[7] << ", v " << v[8] << ", w " << v[9];
    // Every known code also has the seven-digit length.
    EXPECT_EQ(code.size(), 7u);
  }
}

// Too many digits give 13; an odd number of digits, in either encryption, 19.
TEST_F(ComputeCodeVectors, FailuresMatchTheVectors) {
  for (const auto& v : Vectors("fail")) {
    std::string code;
    // A fail line gives the expected TKeyResult as a number, compared as an int.
    EXPECT_EQ(static_cast<int>(Compute(v, code)), std::stoi(v[10]))
        << "formats " << v[4] << " " << v[5] << ", key id " << v[6] << ", u " << v[7] << ", v "
        << v[8] << ", w " << v[9];
    // A failed computation leaves code empty.
    EXPECT_EQ(code, "");
  }
}

}  // namespace
}  // namespace Quillomar
