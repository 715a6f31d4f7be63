/*
 * Tests the NUMBER codec in both directions. One table of known text and byte pairs is encoded and
 * decoded, other spellings must decode to the canonical text, and the int64 overload must match
 * the text path. Texts that are out of range, too precise or not numbers must raise EConvertError.
 * Further cases cover float decoding, both NULL forms, a negative twenty-digit-byte value and
 * malformed stored bytes. The helpers turn TOraNumber into int vectors, so a failed comparison
 * prints readable byte lists.
 */
#include "container/oracle_number.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

#include "container/field_text.h"
#include "platform/exception.h"

namespace Quillomar {
namespace {

// Only the length byte and the L bytes it counts are kept, so leftover array bytes never affect a
// comparison; for example {2, 193, 2, ...} gives three ints.
std::vector<int> Bytes(const TOraNumber& number) {
  return std::vector<int>(number.begin(), number.begin() + 1 + number[0]);
}

// Bytes past the list stay zero, so {0} and {255} give the stored and the in-memory NULL forms.
TOraNumber FromBytes(const std::vector<int>& bytes) {
  TOraNumber number{};
  for (size_t i = 0; i < bytes.size(); ++i) number[i] = static_cast<uint8_t>(bytes[i]);
  return number;
}

// Builds long runs of one byte value, such as the 20 digit bytes of the largest and most negative
// entries.
std::vector<int> Repeat(std::vector<int> head, int value, int count) {
  for (int i = 0; i < count; ++i) head.push_back(value);
  return head;
}

// A digit run "1234567890..." of the given length.
std::string Digits(int count) {
  std::string text;
  // Digit i is (i + 1) % 10, so Digits(12) is "123456789012"; it always starts with 1, so there
  // are never leading zeros.
  for (int i = 0; i < count; ++i) text += static_cast<char>('0' + (i + 1) % 10);
  return text;
}

struct TKnown {
  std::string Text;         // canonical exact text
  std::vector<int> Stored;  // length byte first
};

// Encodings as Oracle's DUMP shows them, and the bounds of the type.
const std::vector<TKnown>& KnownNumbers() {
  // A function-local static, built on the first call and shared by the encode and decode tests.
  // Each Text must be exactly what NumberToText produces, because the decode test compares the
  // texts for equality.
  static const std::vector<TKnown> known = {
      {"0", {1, 128}},
      {"1", {2, 193, 2}},
      {"-1", {3, 62, 100, 102}},
      {"100", {2, 194, 2}},
      {"123.45", {4, 194, 2, 24, 46}},
      {"-123.45", {5, 61, 100, 78, 56, 102}},
      {"0.1", {2, 192, 11}},
      {"-0.1", {3, 63, 91, 102}},
      {"99", {2, 193, 100}},
      {"-99", {3, 62, 2, 102}},
      {"1" + std::string(125, '0'), {2, 255, 11}},                                  // 1E125
      {std::string(40, '9') + std::string(86, '0'), Repeat({21, 255}, 100, 20)},    // largest
      {"-" + std::string(40, '9') + std::string(86, '0'), Repeat({21, 0}, 2, 20)},  // most negative
      {"0." + std::string(129, '0') + "1", {2, 128, 2}},                            // 1E-130
      {"-0." + std::string(129, '0') + "1", {3, 127, 100, 102}},
      // 38 significant digits: 19 pairs.
      {"12345678901234567890123456789012345678",
       {20, 211, 13, 35, 57, 79, 91, 13, 35, 57, 79, 91, 13, 35, 57, 79, 91, 13, 35, 57, 79}},
      // 40 significant digits in 20 pairs; a negative one has no room for 102.
      {"1234567890123456789012345678901234567891",
       {21, 212, 13, 35, 57, 79, 91, 13, 35, 57, 79, 91, 13, 35, 57, 79, 91, 13, 35, 57, 79, 92}},
      {"-1234567890123456789012345678901234567891",
       {21, 43, 89, 67, 45, 23, 11, 89, 67, 45, 23, 11, 89, 67, 45, 23, 11, 89, 67, 45, 23, 10}},
  };
  return known;
}

// Text to bytes; on a failure the offending text is streamed after the expectation.
TEST(OracleNumber, EncodesKnownValues) {
  for (const TKnown& known : KnownNumbers())
    EXPECT_EQ(Bytes(EncodeNumber(known.Text)), known.Stored) << known.Text;
}

TEST(OracleNumber, DecodesKnownValuesToExactText) {
  for (const TKnown& known : KnownNumbers())
    EXPECT_EQ(NumberToText(FromBytes(known.Stored).data()), known.Text) << known.Text;
}

// Each spelling is encoded and then decoded, and must come back as its canonical text: a plus
// sign, leading and trailing zeros, exponents of both signs, a bare point and negative zero.
TEST(OracleNumber, AcceptsOtherSpellingsOfTheSameValue) {
  const std::pair<const char*, const char*> spellings[] = {
      {"+123.450", "123.45"},
      {"00123.45", "123.45"},
      {"1.2345E2", "123.45"},
      {"12345e-2", "123.45"},
      {".5", "0.5"},
      {"5.", "5"},
      {"-0", "0"},
      {"0.000", "0"},
      {"-1.5e-3", "-0.0015"},
      {"1200", "1200"},
  };
  for (const auto& [text, canonical] : spellings) {
    EXPECT_EQ(NumberToText(EncodeNumber(text).data()), canonical) << text;
  }
  // These two compare the bytes directly, not the decoded text.
  EXPECT_EQ(EncodeNumber("1E125"), EncodeNumber("1" + std::string(125, '0')));
  EXPECT_EQ(EncodeNumber("-0.0"), EncodeNumber("0"));
  // Runs of zeros far longer than the 40 digits a NUMBER holds, on either side.
  std::string tiny = "0." + std::string(60, '0') + "12";
  // The padding zeros far outnumber the 40 digits a NUMBER keeps, but they are not significant
  // digits, so they must not cause a refusal.
  EXPECT_EQ(NumberToText(EncodeNumber("000" + tiny + std::string(70, '0')).data()), tiny);
  std::string huge = "12" + std::string(90, '0');
  EXPECT_EQ(NumberToText(EncodeNumber(huge + "." + std::string(70, '0')).data()), huge);
}

// INT64_MIN and INT64_MIN + 1 probe the bottom of the range, where the magnitude of INT64_MIN does
// not fit a positive int64.
TEST(OracleNumber, IntegerFastPathMatchesTheTextPath) {
  const int64_t values[] = {0,         1,         -1,           7,       10,        99,
                            100,       101,       -100,         1000000, 123456789, -987654321000,
                            INT64_MAX, INT64_MIN, INT64_MIN + 1};
  for (int64_t value : values)
    EXPECT_EQ(EncodeNumber(value), EncodeNumber(std::to_string(value))) << value;
}

// Covers too many significant digits, digits that need 21 pairs, magnitudes just outside both
// bounds, and digits spread too far apart.
TEST(OracleNumber, RefusesWhatItCannotHoldExactly) {
  const std::string refused[] = {
      Digits(41),         // 41 significant digits
      "1." + Digits(39),  // 40 digits that straddle a pair: 21 pairs
      "1E126",
      "-1E126",
      "1E-131",
      "-1E-131",  // out of range
      "9" + std::string(126, '0'),
      Digits(100),                       // far more digits than are kept while reading
      "1" + std::string(60, '0') + "1",  // two digits, 62 apart
  };
  for (const std::string& text : refused) {
    try {
      EncodeNumber(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const EConvertError& error) {
      // The refused text must appear somewhere in the message.
      EXPECT_NE(std::string(error.what()).find(text), std::string::npos) << error.what();
    }
  }
}

TEST(OracleNumber, RefusesTextThatIsNotANumber) {
  // These include surrounding spaces, a comma, a doubled sign, special float names, hex and a
  // fractional exponent.
  for (const char* text : {"", "-", "+", ".", "abc", "1,5", "1e", "1e+", "--1", "1.2.3", " 1", "1 ",
                           "NaN", "Infinity", "0x10", "1e5.5"}) {
    EXPECT_THROW(EncodeNumber(text), EConvertError) << "'" << text << "'";
  }
}

// Exact equality is used only where the base-100 sum is exact; the other values are checked
// through NumberText.
TEST(OracleNumber, FloatDecodingFollowsTheBase100Sum) {
  EXPECT_EQ(NumberToFloat(FromBytes({1, 128}).data()), 0.0L);
  EXPECT_EQ(NumberToFloat(FromBytes({2, 193, 2}).data()), 1.0L);
  EXPECT_EQ(NumberToFloat(FromBytes({3, 62, 100, 102}).data()), -1.0L);
  EXPECT_EQ(NumberToFloat(FromBytes({2, 194, 2}).data()), 100.0L);
  EXPECT_EQ(NumberText(NumberToFloat(EncodeNumber("123.45").data())), "123.45");
  EXPECT_EQ(NumberText(NumberToFloat(EncodeNumber("-123.45").data())), "-123.45");
  EXPECT_EQ(NumberText(NumberToFloat(EncodeNumber("0.1").data())), "0.1");
  EXPECT_EQ(NumberText(NumberToFloat(EncodeNumber("1E125").data())), "1E125");
  EXPECT_EQ(NumberText(NumberToFloat(EncodeNumber("-1E-130").data())), "-1E-130");
  // NULL, as stored and as read into memory.
  EXPECT_EQ(NumberToFloat(FromBytes({0}).data()), 0.0L);
  EXPECT_EQ(NumberToFloat(FromBytes({255}).data()), 0.0L);
  EXPECT_EQ(NumberToText(FromBytes({0}).data()), "");
  EXPECT_EQ(NumberToText(FromBytes({255}).data()), "");
}

TEST(OracleNumber, NegativeWithTwentyDigitBytesKeepsItsLastDigit) {
  // No terminator to skip: dropping the last byte would lose the digit 91.
  TOraNumber stored = EncodeNumber("-1234567890123456789012345678901234567891");
  ASSERT_EQ(stored[0], 21);
  EXPECT_NE(stored[21], 102);
  long double value = NumberToFloat(stored.data());
  // A long double cannot hold all 40 digits, so the ratio to the leading 19 digits is compared
  // within 1e-15.
  EXPECT_NEAR(static_cast<double>(value / -1.234567890123456789e39L), 1.0, 1e-15);
  EXPECT_EQ(NumberToText(stored.data()), "-1234567890123456789012345678901234567891");
  // With fewer digits the terminator is there and is not taken for a digit.
  EXPECT_EQ(NumberToFloat(EncodeNumber("-12").data()), -12.0L);
}

TEST(OracleNumber, MalformedStoredBytesGiveAnErrorNotAValue) {
  EXPECT_THROW(NumberToText(FromBytes({2, 193, 0}).data()), EConvertError);    // digit byte 0
  EXPECT_THROW(NumberToText(FromBytes({2, 193, 101}).data()), EConvertError);  // digit 100
  EXPECT_THROW(NumberToText(FromBytes({1, 62}).data()), EConvertError);  // negative, no digits
  // A length byte of 22 is beyond the 21 bytes the array can hold after it.
  EXPECT_THROW(NumberToText(FromBytes({22}).data()), EConvertError);     // length beyond 21
}

}  // namespace
}  // namespace Quillomar
