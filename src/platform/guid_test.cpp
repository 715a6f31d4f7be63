/*
 * Tests the GUID and ExportID conversions: the byte reordering of braced GUIDs against the plain
 * text order of ExportIDs, upper-case output, and refusal of malformed text with EConvertError.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include "platform/exception.h"

namespace Quillomar {
namespace {

TEST(GUID, ParsesIntoTheWindowsMemoryLayout) {
  TGUID guid = ParseGUID("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  TGUID expected{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(guid, expected);
  EXPECT_EQ(ParseGUID("{00112233-4455-6677-8899-aabbccddeeff}"), expected);
}

TEST(GUID, TextRoundTripIsUpperCaseBraced) {
  std::string text = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  EXPECT_EQ(GUIDToText(ParseGUID(text)), text);
  // Lower-case input comes back upper case, so the round trip is exact only for upper-case text.
  EXPECT_EQ(GUIDToText(ParseGUID("{6f9619ff-8b86-d011-b42d-00c04fc964ff}")), text);
}

TEST(GUID, ThirtyTwoDigitFormIsTheMemoryOrder) {
  // The 32 digits follow memory order, so the first group is reversed pairwise while the last
  // eight bytes keep their text order.
  EXPECT_EQ(GUIDTo32Digits("{00112233-4455-6677-8899-aabbccddeeff}"),
            "33221100554477668899AABBCCDDEEFF");
}

TEST(GUID, MalformedTextIsRefusedNamingIt) {
  // The last case has a space where a dash belongs, caught by the fixed dash positions.
  const char* bad[] = {
      "",
      "00112233-4455-6677-8899-AABBCCDDEEFF",     // no braces
      "{00112233-4455-6677-8899-AABBCCDDEEF}",    // one digit short
      "{00112233-4455-6677-8899-AABBCCDDEEFF0}",  // one digit long
      "{0011223G-4455-6677-8899-AABBCCDDEEFF}",   // not hex
      "{00112233-44556-677-8899-AABBCCDDEEFF}",   // dash misplaced
      "(00112233-4455-6677-8899-AABBCCDDEEFF)",   // wrong brackets
      "{00112233 4455-6677-8899-AABBCCDDEEFF}",
  };
  for (const char* text : bad) {
    try {
      ParseGUID(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const EConvertError& error) {
      // The message must contain the input between single quotes, as Quoted adds them; for the
      // empty string that is two quotes.
      EXPECT_NE(std::string(error.what()).find(std::string("'") + text + "'"), std::string::npos)
          << error.what();
    }
  }
}

TEST(ExportID, IsSixteenBytesInTextOrder) {
  TGUID bytes = ExportIDToBytes("00112233445566778899aabbccddeeff");
  TGUID expected{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(ExportIDFromBytes(bytes), "00112233445566778899AABBCCDDEEFF");
  EXPECT_EQ(ExportIDToBytes(""), TGUID{});
}

TEST(ExportID, MalformedTextIsRefused) {
  // The braced GUID is refused because it is 38 characters, not 32.
  for (const char* text :
       {"0011223344556677889AABBCCDDEEFF", "00112233445566778899AABBCCDDEEFF0",
        "00112233445566778899AABBCCDDEEFG", "{0112233-4455-6677-8899-AABBCCDDEEFF}"}) {
    EXPECT_THROW(ExportIDToBytes(text), EConvertError) << text;
  }
}

}  // namespace
}  // namespace Quillomar
