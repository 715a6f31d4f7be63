/*
 * Checks TCodePage against expected characters. The default windows-1251 is checked on all 256
 * bytes in both directions against a hand-written table. Other code pages are checked by name on
 * sample texts. Failing encodes, decodes and unusable code page names are checked by their full or
 * partial error messages. Utf8 builds the expected UTF-8 by hand, so the expectations do not rely
 * on the converter being checked.
 */
#include "container/code_page.h"

#include <gtest/gtest.h>
#include <functional>

#include "platform/error_text_for_tests.h"
#include "platform/exception.h"

namespace Quillomar {
namespace {

using Testing::Message;

// Handles code points below 0x10000 only, in one to three bytes, which covers every value used
// here.
std::string Utf8(char32_t code) {
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// Windows-1251 bytes 0x80 to 0xBF as published by Microsoft (0 where the code
// page has no character); 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr char32_t kWindows1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0,      0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

char32_t Windows1251Character(unsigned byte) {
  if (byte < 0x80) return byte;
  if (byte < 0xC0) return kWindows1251High[byte - 0x80];
  // For example, byte 0xC1 gives 0x0411.
  return 0x0410 + (byte - 0xC0);
}

TEST(CodePage, Windows1251IsTheDefaultAndConvertsEveryCharacterBothWays) {
  TCodePage codePage;
  EXPECT_EQ(codePage.Name(), "windows-1251");
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::string stored(1, static_cast<char>(byte));
    char32_t character = Windows1251Character(byte);
    // A zero table entry marks a byte without a character. Decoding it must fail, with a message
    // naming byte 0x98.
    if (character == 0 && byte != 0) {
      EXPECT_NE(Message([&] { codePage.Decode(stored, "a test text"); }).find("byte 0x98"),
                std::string::npos);
      continue;
    }
    // ASSERT stops at the first failing byte, and streaming byte names which one failed.
    ASSERT_EQ(codePage.Decode(stored, "a test text"), Utf8(character)) << byte;
    ASSERT_EQ(codePage.Encode(Utf8(character), "a test text"), stored) << byte;
  }
  EXPECT_EQ(codePage.Encode("Счёт № 5", "x"), "\xD1\xF7\xB8\xF2 \xB9 5");
}

TEST(CodePage, OtherSingleByteCodePagesByName) {
  TCodePage western("CP1252");
  EXPECT_EQ(western.Name(), "CP1252");
  EXPECT_EQ(western.Encode("Café €5", "x"),
            "Caf\xE9 \x80"
            "5");
  EXPECT_EQ(western.Decode("Caf\xE9", "x"), "Café");
  TCodePage koi8("KOI8-R");
  EXPECT_EQ(koi8.Decode("\xF0\xD2\xC9\xD7\xC5\xD4", "x"), "Привет");
  EXPECT_EQ(koi8.Encode("Привет", "x"), "\xF0\xD2\xC9\xD7\xC5\xD4");
}

TEST(CodePage, ACharacterTheCodePageLacksIsRefusedNamingWhereAndWhat) {
  TCodePage codePage;
  EXPECT_EQ(Message([&] { codePage.Encode("Готово ✓", "table \"JOBS\", field \"STATE\""); }),
            "Cannot write \"Готово ✓\" (table \"JOBS\", field \"STATE\") in code page "
            "windows-1251: its character 8 \"✓\" (U+2713) is not in that code page");
  EXPECT_EQ(Message([&] { codePage.Encode("Caf\xE9", "the name of table 0"); }),
            "Cannot write \"Caf\\xE9\" (the name of table 0) in code page windows-1251: the byte "
            "at offset 3 is not UTF-8");
  // Surrogates and overlong forms are not UTF-8 either.
  for (const char* bad : {"\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"})
    EXPECT_NE(Message([&] { codePage.Encode(bad, "x"); }).find("is not UTF-8"), std::string::npos);
}

TEST(CodePage, AByteTheCodePageLacksIsRefusedOnReading) {
  TCodePage codePage;
  EXPECT_EQ(Message([&] { codePage.Decode("AB\x98", "the value of field 1 (\"NAME\")"); }),
            "Cannot read the value of field 1 (\"NAME\") in code page windows-1251: byte 0x98 at "
            "offset 2 is not a character of that code page (the text's bytes: 41 42 98)");
  EXPECT_EQ(codePage.DecodeForMessage("\xC4\xEE\xEC\x98\x1B"), "Дом\\x98\\x1B");
}

TEST(CodePage, OnlySingleByteCodePagesThatKeepAsciiAreAccepted) {
  // The names fail at different steps. The empty name is refused before iconv, an unknown name
  // fails in iconv_open, and multi-byte encodings fail where a byte only begins a character.
  // IBM037 fails the ASCII check.
  const std::pair<const char*, const char*> cases[] = {
      {"no-such-code-page",
       "Unknown code page \"no-such-code-page\": the system's iconv does not know it"},
      {"", "The code page name is empty"},
      {"UTF-8",
       "Code page \"UTF-8\" cannot be used for export files: byte 0xC2 only begins a character; "
       "export files need a single-byte code page that keeps ASCII in bytes 0 to 127"},
      {"CP932", "byte 0x81 only begins a character"},
      {"UTF-16", "byte 0x00 only begins a character"},
      {"IBM037", "is not the ASCII character"},
  };
  for (const auto& [name, phrase] : cases) {
    // Constructing is enough to fail, because the constructor builds the tables through
    // SharedTables.
    std::string message = Message([&] { TCodePage codePage(name); });
    EXPECT_NE(message.find(phrase), std::string::npos) << name << ": " << message;
  }
}

}  // namespace
}  // namespace Quillomar
