/*
 * Checks the column-value helpers. RowKindOf is run against a table of change numbers and flags
 * and against ties. NumberOfDecimalText is compared with the text codec. EncodeShortestNumber is
 * compared with encoding a double's shortest decimal text, on fixed edge cases at NUMBER's range
 * ends and on a million seeded random doubles. ExpectSameAsThroughText requires the direct encoder
 * to succeed exactly when the text path does, and then to give the same bytes.
 */
#include "jobs/column_values.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

#include "db/sql/conversions.h"
#include "jobs/exporter.h"

namespace Quillomar {
namespace {

TEST(RowKind, TheGreatestChangeNumberAndTheFlagDecide) {
  struct TCase {
    uint64_t insert, update, remove;
    int64_t flag;
    uint8_t kind;
  };
  // Each case has one strictly greatest number. UINT64_MAX checks that the comparison holds at the
  // top of the range.
  const TCase cases[] = {
      {9, 3, 4, 0, kRowInsert},          {9, 3, 4, 2, kRowInsert}, {3, 9, 4, 0, kRowUpdate},
      {3, 9, 4, 2, kRowInsert},          {1, 2, 5, 0, kRowDelete}, {1, 2, 5, 1, kRowSkip},
      {0, 0, UINT64_MAX, 0, kRowDelete},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(RowKindOf(c.insert, c.update, c.remove, c.flag), c.kind)
        << c.insert << "," << c.update << "," << c.remove << " flag " << c.flag;
}

TEST(RowKind, NoSingleGreatestChangeNumberIsAnError) {
  // Each pair tied for the greatest, and all zeros, must throw with all three numbers in the
  // message.
  const uint64_t cases[][3] = {{5, 5, 3}, {3, 5, 5}, {5, 3, 5}, {0, 0, 0}};
  for (const auto& c : cases) {
    try {
      RowKindOf(c[0], c[1], c[2], 0);
      FAIL() << "accepted";
    } catch (const TExporter::EExportError& error) {
      EXPECT_EQ(std::string(error.what()),
                "No change number of the row is the greatest (insert " + std::to_string(c[0]) +
                    ", update " + std::to_string(c[1]) + ", delete " + std::to_string(c[2]) + ")");
    }
  }
}

TEST(NumberOfDecimalText, IntegersAndDecimalsGiveTheSameBytesAsTheCodec) {
  // The texts of up to 18 digits take the integer path, while the 22-digit text and the decimals
  // take the text path; all must match EncodeNumber on the text.
  for (std::string text : {"0", "-1", "123456789012345678", "-999999999999999999",
                           "1234567890123456789012", "12.5", "-0.001", "100"})
    EXPECT_EQ(NumberOfDecimalText(text), EncodeNumber(std::string_view(text))) << text;
}

// The bytes a double's shortest decimal text gives, or nothing when that text
// (or the double) is refused.
std::optional<TOraNumber> NumberOfFloatThroughText(double value) {
  try {
    // An EConvertError from either call counts as the double being refused.
    return EncodeNumber(std::string_view(FloatToDecimalText(value)));
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

void ExpectSameAsThroughText(double value) {
  TOraNumber direct{};
  std::optional<TOraNumber> expected = NumberOfFloatThroughText(value);
  bool encoded = EncodeShortestNumber(value, direct);
  // Success must agree first, so that bytes are compared only when both paths produced them.
  ASSERT_EQ(encoded, expected.has_value()) << std::hexfloat << value;
  if (encoded) {
    ASSERT_EQ(direct, *expected) << std::hexfloat << value;
  }
}

TEST(EncodeShortestNumber, GivesTheBytesOfTheShortestDecimalText) {
  // Covers repeating fractions, signed zero, integers past 2^53, an account number beyond 64 bits,
  // both sides of 1e-130 and 1e126, subnormals, the largest doubles, infinities and NaN.
  const double cases[] = {0.1,
                          -0.1,
                          1.0 / 3,
                          -2.0 / 3,
                          0.0,
                          -0.0,
                          5,
                          50,
                          0.5,
                          0.05,
                          -12.5,
                          123.456,
                          9007199254740993.0,
                          9007199254740992.0 + 2,
                          40817810500000000001.0,
                          -40817810500000000001.0,
                          1e20,
                          1.2345678901234568e37,
                          1e-130,
                          -1e-130,
                          9.999999999999999e-131,
                          1e-131,
                          9.999999999999999e125,
                          1e126,
                          -1e126,
                          2.5e-300,
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::max(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN()};
  for (double value : cases) ExpectSameAsThroughText(value);
  // The ends of the range, as the text path has them.
  TOraNumber number{};
  EXPECT_TRUE(EncodeShortestNumber(1e-130, number));
  // 1e-130 is kept: 129 zeros after the point, then 1.
  EXPECT_EQ(NumberToText(number.data()), "0." + std::string(129, '0') + "1");
  // One step past either end is refused.
  EXPECT_FALSE(EncodeShortestNumber(1e-131, number));
  EXPECT_FALSE(EncodeShortestNumber(1e126, number));
  EXPECT_TRUE(EncodeShortestNumber(-40817810500000000001.0, number));
  // The double nearest the literal prints as its shortest text, ending in zeros rather than the
  // literal's final 1.
  EXPECT_EQ(NumberToText(number.data()), "-40817810500000000000");
}

TEST(EncodeShortestNumber, RandomDoublesGiveTheBytesOfTheirShortestDecimalText) {
  // A fixed seed makes any failing value reproducible.
  std::mt19937_64 random(20261213);
  std::uniform_int_distribution<int> exponents(-140, 140);
  std::uniform_real_distribution<double> mantissas(-10, 10);
  // Exponents from -140 to 140 reach past NUMBER's limits of 1e-130 and 1e126 on both sides, so
  // both encodings and refusals are compared.
  for (int i = 0; i < 1000000; ++i) {
    // Every bit pattern now and then; mostly values around NUMBER's range.
    double value = i % 4 == 0 ? std::bit_cast<double>(random())
                              : mantissas(random) * std::pow(10.0, exponents(random));
    ExpectSameAsThroughText(value);
  }
}

}  // namespace
}  // namespace Quillomar
