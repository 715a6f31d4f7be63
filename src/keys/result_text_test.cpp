/*
 * Checks that each listed code has a distinct text, and that every other code from -3 to 40 shares
 * the default one.
 */
#include <gtest/gtest.h>

#include <set>

#include "keys/code_generation.h"

namespace Quillomar {
namespace {

TEST(ResultText, EveryResultOfTheTableHasItsOwnTextAndTheRestShareOne) {
  const std::set<int> own = {0,  1,  2,  4,  5,  6,  8,  9,  10, 11, 12, 13,
                             14, 15, 19, 20, 21, 22, 23, 24, 25, 26, 27};
  // Code -1 has no case, so it gives the shared default text.
  const std::string shared = ResultText(-1);
  std::set<std::string> texts;
  for (int code = -3; code <= 40; ++code) {
    std::string text = ResultText(code);
    EXPECT_FALSE(text.empty());
    if (own.count(code)) {
      // insert fails on a text already seen, so two codes sharing one message are caught.
      EXPECT_TRUE(texts.insert(text).second) << code << ": " << text;
      EXPECT_NE(text, shared) << code;
    } else {
      EXPECT_EQ(text, shared) << code;
    }
  }
  EXPECT_EQ(ResultText(0), "The codes were generated");
  EXPECT_EQ(ResultText(25), "There are no records to process");
  EXPECT_EQ(shared, "The code generation ended with an unknown result");
}

}  // namespace
}  // namespace Quillomar
