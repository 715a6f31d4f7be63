/*
 * Tests ComputeCode with the deployment's code values. The fixture turns the folder's key text for
 * kIssuerKey into issuer keys. One test checks that valid inputs give seven decimal digits, and
 * another checks which result each failing step returns. Both tests call MakeAndLoadKek before
 * building keys or computing, and the second ends by unloading the KEK.
 */
#include "keys/code_computation.h"

#include <gtest/gtest.h>

#include "keys/keys_test_support.h"

namespace Quillomar {
namespace {

constexpr const char* kIssuerKey = "0123456789ABCDEFFEDCBA9876543210";

class ComputeCodeTest : public ::testing::Test {
 protected:
  EM_KEY Key(int32_t id) {
    std::string encrypted;
    // The first 32 hex characters of the key text become 16 bytes, which are copied into the key's
    // Key array; the rest of the text is not used.
    HexToBytes(folder_.KeyText(kIssuerKey).substr(0, 32), encrypted);
    EM_KEY key;
    key.KeyID = id;
    std::copy(encrypted.begin(), encrypted.end(), key.Key);
    return key;
  }

  Testing::TKeysFolder folder_;
};

TEST_F(ComputeCodeTest, TheBuiltInValuesGiveSevenDigitCodes) {
  folder_.MakeAndLoadKek();
  std::vector<EM_KEY> keys = {Key(3), Key(-4)};
  // Only key id 3 is looked up, so the key with id -4 is present but never chosen. The second
  // tuple uses the widest values the built-in format still fits.
  for (auto [keyID, u, v, w] : {std::tuple{3, 1, 2, 3}, {3, 99, 9999, 9999}, {3, 0, 0, 0}}) {
    std::string code;
    ASSERT_EQ(ComputeCode(keys, keyID, u, v, w, DeploymentCodeValues(), code), TKeyResult::SUCCESS);
    EXPECT_EQ(code.size(), 7u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
  }
}

TEST_F(ComputeCodeTest, FailsWithTheResultOfItsFirstFailingStep) {
  folder_.MakeAndLoadKek();
  const TCodeValues& values = DeploymentCodeValues();
  std::vector<EM_KEY> keys = {Key(3)};
  std::string code;
  EXPECT_EQ(ComputeCode({}, 3, 1, 2, 3, values, code), TKeyResult::NO_ISSUER_KEYS);
  EXPECT_EQ(ComputeCode(keys, 4, 1, 2, 3, values, code), TKeyResult::ISSUER_KEY_NOT_FOUND);
  // A key id beyond 32 bits is no key's.
  EXPECT_EQ(ComputeCode(keys, 3 + (int64_t{1} << 32), 1, 2, 3, values, code),
            TKeyResult::ISSUER_KEY_NOT_FOUND);
  // u of three digits makes 13 digits with the built-in format.
  EXPECT_EQ(ComputeCode(keys, 3, 100, 2, 3, values, code), TKeyResult::DIGITS_LENGTH);
  // A negative key id puts a sign among the digits.
  std::vector<EM_KEY> negative = {Key(-3)};
  EXPECT_EQ(ComputeCode(negative, -3, 1, 2, 3, values, code), TKeyResult::DIGIT_ENCRYPTION_FAILED);
  TCodeValues broken = values;
  // %x is not a directive the formatter accepts, and the test expects that to show as
  // DIGITS_LENGTH.
  broken.DigitsFormat = "%02d%02d%04d%x";
  EXPECT_EQ(ComputeCode(keys, 3, 1, 2, 3, broken, code), TKeyResult::DIGITS_LENGTH);
  broken = values;
  // This code format has two directives for its three arguments, and the expected result is
  // DIGIT_ENCRYPTION_FAILED.
  broken.CodeFormat = "%02d%02d";
  EXPECT_EQ(ComputeCode(keys, 3, 1, 2, 3, broken, code), TKeyResult::DIGIT_ENCRYPTION_FAILED);
  // A failed computation leaves code empty.
  EXPECT_EQ(code, "");

  UnloadKek();
  // The keys and inputs are the ones that succeed elsewhere, so only the missing KEK can cause
  // this result.
  EXPECT_EQ(ComputeCode(keys, 3, 1, 2, 3, values, code), TKeyResult::KEK_NOT_LOADED);
  EXPECT_EQ(code, "");
}

}  // namespace
}  // namespace Quillomar
