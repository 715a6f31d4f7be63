/*
 * Tests the text forms of persisted values. FormatFloat writes a double in general form with a
 * decimal comma and at most fifteen significant digits, and ParseFloat reads that form back.
 * ParseInteger and ParseBoolean are checked against each target type's range and accepted
 * spellings. Bad input is expected to raise EConvertError, ERangeError or EPropertyError, and the
 * float error message must name both the bad text and the property.
 */
#include "persist/value_text.h"

#include <gtest/gtest.h>

#include "persist/enum_names.h"

namespace Quillomar {
namespace {

struct TFloatCase {
  double value;
  const char* text;
};

// Lets gtest label each parameterized case by its expected text instead of dumping the struct's
// raw bytes.
void PrintTo(const TFloatCase& c, std::ostream* out) {
  *out << c.text;
}

class FormatFloatTest : public ::testing::TestWithParam<TFloatCase> {};

TEST_P(FormatFloatTest, WritesGeneralFormWithDecimalComma) {
  EXPECT_EQ(FormatFloat(GetParam().value), GetParam().text);
}

// Parsing the expected text and formatting it again must give the same text. For example,
// "0,333333333333333" parses to a double that is not exactly 1/3 but still formats back to those
// fifteen digits.
TEST_P(FormatFloatTest, ReadsBackTheSameValueToFifteenDigits) {
  double back = ParseFloat(GetParam().text, "Value");
  EXPECT_EQ(FormatFloat(back), GetParam().text);
}

// The cases mark where the form switches: 1e-5 stays plain but 1e-6 takes an exponent. The
// fifteen-digit 123456789012345 stays plain, but 1e15 is written "1E15". A nineteen-digit value is
// rounded to fifteen digits, giving 1,23456789012346E18.
INSTANTIATE_TEST_SUITE_P(
    Values, FormatFloatTest,
    ::testing::Values(TFloatCase{0, "0"}, TFloatCase{1, "1"}, TFloatCase{-2.5, "-2,5"},
                      TFloatCase{41640.5, "41640,5"}, TFloatCase{0.1, "0,1"},
                      TFloatCase{1.0 / 3, "0,333333333333333"},
                      TFloatCase{2.0 / 3, "0,666666666666667"}, TFloatCase{1e-5, "0,00001"},
                      TFloatCase{1e-6, "1E-6"}, TFloatCase{-1.5e-7, "-1,5E-7"},
                      TFloatCase{123456789012345, "123456789012345"}, TFloatCase{1e15, "1E15"},
                      TFloatCase{1234567890123456789.0, "1,23456789012346E18"},
                      TFloatCase{100, "100"}, TFloatCase{45292.999988426, "45292,999988426"}));

TEST(ParseFloatTest, AcceptsCommaFormsAndRejectsEverythingElse) {
  EXPECT_DOUBLE_EQ(ParseFloat("1,5E3", "V"), 1500);
  EXPECT_DOUBLE_EQ(ParseFloat("+7", "V"), 7);
  EXPECT_DOUBLE_EQ(ParseFloat(",5", "V"), 0.5);
  // Each of these is refused: a decimal point, a thousands separator, a space, empty text, an
  // exponent with no digits, two signs, two commas and a hex prefix.
  for (const char* bad : {"41640.5", "1.000,5", "1 000", "", "abc", "1E", "--1", "1,2,3", "0x10"})
    EXPECT_THROW(ParseFloat(bad, "ExportDate"), EConvertError) << bad;
}

TEST(ParseFloatTest, MessageNamesTextAndProperty) {
  try {
    ParseFloat("41640.5", "ExportDate");
    FAIL();
  } catch (const EConvertError& error) {
    EXPECT_NE(std::string(error.what()).find("41640.5"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("ExportDate"), std::string::npos);
  }
}

// Each type accepts its full range, including an explicit leading plus. One past the range, or a
// negative value for an unsigned type, is ERangeError; malformed text, including a leading space,
// is EConvertError.
TEST(ParseIntegerTest, RangeOfEachType) {
  EXPECT_EQ(ParseInteger<uint16_t>("65535", "Port"), 65535);
  EXPECT_EQ(ParseInteger<int32_t>("-2147483648", "Tag"), INT32_MIN);
  EXPECT_EQ(ParseInteger<uint32_t>("+4294967295", "Interval"), UINT32_MAX);
  EXPECT_EQ(ParseInteger<int64_t>("-9223372036854775808", "ChangeID"), INT64_MIN);
  EXPECT_EQ(ParseInteger<uint64_t>("18446744073709551615", "ChangeID"), UINT64_MAX);
  EXPECT_THROW(ParseInteger<uint16_t>("65536", "Port"), ERangeError);
  EXPECT_THROW(ParseInteger<uint16_t>("-1", "Port"), ERangeError);
  EXPECT_THROW(ParseInteger<int32_t>("2147483648", "Tag"), ERangeError);
  EXPECT_THROW(ParseInteger<int64_t>("99999999999999999999", "ChangeID"), ERangeError);
  for (const char* bad : {"", "-", "12a", "1.0", "0x1F", " 1"})
    EXPECT_THROW(ParseInteger<int32_t>(bad, "Tag"), EConvertError) << bad;
}

// Only the names true and false are accepted, in any letter case; digits and other words raise
// EPropertyError.
TEST(ParseBooleanTest, MemberNamesInAnyCaseOnly) {
  EXPECT_TRUE(ParseBoolean("TRUE", "Passive"));
  EXPECT_TRUE(ParseBoolean("True", "Passive"));
  EXPECT_FALSE(ParseBoolean("false", "Passive"));
  EXPECT_THROW(ParseBoolean("1", "Passive"), EPropertyError);
  EXPECT_THROW(ParseBoolean("0", "Passive"), EPropertyError);
  EXPECT_THROW(ParseBoolean("yes", "Passive"), EPropertyError);
}

}  // namespace
}  // namespace Quillomar
