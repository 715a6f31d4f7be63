/*
 * Tests FormatCodeText. Each number case is compared with what snprintf writes for the same format
 * with a long long length added. Texts and mixed arguments are compared with fixed strings.
 * Formats whose directives do not take the given arguments must give nullopt.
 */
#include "keys/code_format.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace Quillomar {
namespace {

// The directives the formats may hold write what printf writes.
TEST(CodeFormat, WritesNumbersAsPrintfDoes) {
  struct TCase {
    const char* format;
    int64_t value;
  };
  for (TCase c : {TCase{"%d", 0},
                  {"%d", 42},
                  {"%d", -42},
                  {"%02d", 7},
                  {"%02d", 123},
                  {"%04d", -5},
                  {"%5d", 12},
                  {"%5d", -12},
                  {"%010d", 9876543210},
                  {"x%03d%%y", 4},
                  {"%d", INT64_MIN},
                  {"%d", INT64_MAX}}) {
    char expected[64];
    std::string printfFormat = c.format;
    // Each case holds exactly one 'd', so "ll" lands before the conversion: "%04d" becomes
    // "%04lld", and "x%03d%%y" becomes "x%03lld%%y".
    printfFormat.insert(printfFormat.find('d'), "ll");
    std::snprintf(expected, sizeof expected, printfFormat.c_str(), static_cast<long long>(c.value));
    EXPECT_EQ(FormatCodeText(c.format, {c.value}), std::string(expected))
        << c.format << " " << c.value;
  }
}

TEST(CodeFormat, WritesTextsAndMixedArguments) {
  EXPECT_EQ(FormatCodeText("%02d%02d%s", {int64_t{1}, int64_t{23}, std::string_view("4567")}),
            "01234567");
  EXPECT_EQ(FormatCodeText("%6s|", {std::string_view("ab")}), "    ab|");
  EXPECT_EQ(FormatCodeText("%s", {std::string_view("")}), "");
}

TEST(CodeFormat, RefusesFormatsThatDoNotTakeTheArguments) {
  EXPECT_EQ(FormatCodeText("%x", {int64_t{1}}), std::nullopt);
  EXPECT_EQ(FormatCodeText("%d", {std::string_view("1")}), std::nullopt);
  EXPECT_EQ(FormatCodeText("%s", {int64_t{1}}), std::nullopt);
  // The zero flag is refused with a text.
  EXPECT_EQ(FormatCodeText("%05s", {std::string_view("1")}), std::nullopt);
  EXPECT_EQ(FormatCodeText("%d%d", {int64_t{1}}), std::nullopt);
  EXPECT_EQ(FormatCodeText("%d", {int64_t{1}, int64_t{2}}), std::nullopt);
  EXPECT_EQ(FormatCodeText("%d%", {int64_t{1}}), std::nullopt);
  // Width 41 is one over the limit.
  EXPECT_EQ(FormatCodeText("%041d", {int64_t{1}}), std::nullopt);
  // Length modifiers are not accepted, so "l" before "d" fails.
  EXPECT_EQ(FormatCodeText("%ld", {int64_t{1}}), std::nullopt);
}

}  // namespace
}  // namespace Quillomar
