#include "jobs/macro_processor.h"

#include <gtest/gtest.h>

#include "jobs/export_texts.h"
#include "platform/exception.h"

namespace Quillomar {
namespace {

TEST(MacroProcessor, ReplacesEveryOccurrenceOfEveryNameInNameOrder) {
  struct TCase {
    std::vector<std::pair<std::string, std::string>> macros;
    std::string text;
    std::string expected;
  };
  const TCase cases[] = {
      {{{"{A}", "1"}, {"{B}", "2"}}, "x={A} AND y={B} OR z={A}", "x=1 AND y=2 OR z=1"},
      // The value put in for {A} is not searched for {A} again...
      {{{"{A}", "{A}{A}"}}, "{A}", "{A}{A}"},
      // ...but a later name is searched in it.
      {{{"{A}", "{B}"}, {"{B}", "done"}}, "{A}", "done"},
      // An earlier name is not searched in what a later one puts in.
      {{{"{A}", "a"}, {"{B}", "{A}"}}, "{B}", "{A}"},
      // Case-sensitive.
      {{{"{QM:X}", "1"}}, "{qm:x} {QM:X}", "{qm:x} 1"},
      {{{"{A}", "1"}}, "", ""},
      {{{"{A}", ""}}, "{A}{A}x", "x"},
      // Setting a name again replaces its value.
      {{{"{A}", "1"}, {"{A}", "2"}}, "{A}", "2"},
  };
  for (const TCase& c : cases) {
    TMacroProcessor processor;
    for (const auto& [name, value] : c.macros) processor.SetMacro(name, value);
    EXPECT_EQ(processor.Process(c.text), c.expected) << c.text;
  }
}

TEST(MacroProcessor, RefusesAnEmptyName) {
  TMacroProcessor processor;
  try {
    processor.SetMacro("", "x");
    FAIL() << "an empty name was accepted";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "A macro needs a name");
  }
}

TEST(VersionTextToNumber, ReadsUpToTheSecondDot) {
  const std::pair<std::string, int64_t> cases[] = {
      {"5.12.3", 50012},    {"5.2", 0},         {"", 0},           {"5", 0},
      {"5.12.0", 50012},    {"5.11.9", 50011},  {"5.12.", 50012},  {"0.0.0", 0},
      {"7.12345.1", 72345}, {"5.12.3x", 50012}, {"5.12..", 50012}, {"10.0.1", 100000},
  };
  for (const auto& [text, number] : cases) EXPECT_EQ(VersionTextToNumber(text), number) << text;
}

TEST(VersionTextToNumber, RefusesOtherCharactersAndEmptyParts) {
  for (std::string text :
       {"5.x.1", "a", "5,12,3", " 5.12.3", ".5.1", "5..1", "..", "5.12 .3", "1234567890.1.1"}) {
    try {
      VersionTextToNumber(text);
      FAIL() << text << " was accepted";
    } catch (const Exception& error) {
      EXPECT_EQ(std::string(error.what()), std::string(kVersionTextMessage) + " \"" + text + "\"");
    }
  }
}

}  // namespace
}  // namespace Quillomar
