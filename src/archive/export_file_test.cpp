/*
 * Tests TExportFile: the defaults of a new descriptor, the XML round trip and field order, and
 * Assign from the same class, from derived classes and from an unrelated one. It also checks the
 * shared file-name stem and the errors for an empty or malformed identity. Fill sets every field
 * away from its default, several at the edge of their type, and ExpectSame compares all eleven
 * fields.
 */
#include "archive/export_file.h"

#include <gtest/gtest.h>

#include "persist/config.h"

namespace Quillomar {
namespace {

void Fill(TExportFile& file) {
  file.ExportID = "0123456789ABCDEF0123456789abcdef";
  // These are the largest uint64_t and uint32_t values, so a round trip through a narrower or
  // signed type would show in the comparison.
  file.ChangeID = 18446744073709551615ull;
  file.EmitentID = 4294967295u;
  file.FilialID = 7;
  file.ExportDate = 45000.5;
  file.Type = TExportType::CORRECTION_COMPARE_AUTO;
  file.Status = TExportStatus::FAILED;
  file.PrevExportID = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";
  file.FilterDateFrom = 44000.25;
  file.FilterDateTo = 46000.75;
  file.GMTBias = -180;
}

// Fill runs on every call, and the static object lasts for the whole test program, so each caller
// gets the filled values.
const TExportFile& Filled() {
  static TExportFile file;
  Fill(file);
  return file;
}

void ExpectSame(const TExportFile& a, const TExportFile& b) {
  EXPECT_EQ(a.ExportID, b.ExportID);
  EXPECT_EQ(a.ChangeID, b.ChangeID);
  EXPECT_EQ(a.EmitentID, b.EmitentID);
  EXPECT_EQ(a.FilialID, b.FilialID);
  EXPECT_EQ(a.ExportDate, b.ExportDate);
  EXPECT_EQ(a.Type, b.Type);
  EXPECT_EQ(a.Status, b.Status);
  EXPECT_EQ(a.PrevExportID, b.PrevExportID);
  EXPECT_EQ(a.FilterDateFrom, b.FilterDateFrom);
  EXPECT_EQ(a.FilterDateTo, b.FilterDateTo);
  EXPECT_EQ(a.GMTBias, b.GMTBias);
}

TEST(ExportFile, NewDescriptorHasTheDefaults) {
  TExportFile file;
  EXPECT_EQ(file.ExportID, "");
  EXPECT_EQ(file.PrevExportID, "");
  EXPECT_EQ(file.ChangeID, 0u);
  EXPECT_EQ(file.ExportDate, 0.0);
  EXPECT_EQ(file.Type, TExportType::FULL);
  EXPECT_EQ(file.Status, TExportStatus::NEW);
  EXPECT_EQ(file.FilterDateFrom, kLowerSentinelDate);
  EXPECT_EQ(file.FilterDateTo, kUpperSentinelDate);
  EXPECT_EQ(file.GMTBias, 0);
}

TEST(ExportFile, XmlRoundTripKeepsAllElevenFieldsInOrder) {
  TExportFile source;
  Fill(source);
  std::string xml = source.SaveToString();
  EXPECT_NE(xml.find("<ExportFile"), std::string::npos);
  EXPECT_NE(xml.find("Type=\"CORRECTION_COMPARE_AUTO\""), std::string::npos);
  EXPECT_NE(xml.find("Status=\"FAILED\""), std::string::npos);
  // The float is expected with a comma as the decimal separator, as the serializer writes it here.
  EXPECT_NE(xml.find("FilterDateFrom=\"44000,25\""), std::string::npos);
  // The position checks hold the order declared in DeclareProperties: ExportID before ChangeID,
  // and FilterDateTo before GMTBias.
  EXPECT_LT(xml.find("ExportID="), xml.find("ChangeID="));
  EXPECT_LT(xml.find("FilterDateTo="), xml.find("GMTBias="));
  TExportFile loaded;
  loaded.LoadFromString(xml);
  ExpectSame(loaded, source);
}

TEST(ExportFile, AssignCopiesEveryFieldAndSelfAssignKeepsThem) {
  const TExportFile& source = Filled();
  TExportFile target;
  target.Assign(source);
  ExpectSame(target, source);
  // Assigning the object to itself must leave every field as it was.
  target.Assign(target);
  ExpectSame(target, source);
}

TEST(ExportFile, AssignAcceptsDerivedDescriptors) {
  // This local class derives from TExportFile, so Assign is exercised both from base to derived
  // and from derived to base.
  class TDerived : public TExportFile {
   public:
    std::string NodeName() const override { return "Derived"; }
  };
  TDerived derived;
  derived.Assign(Filled());
  ExpectSame(derived, Filled());
  TExportFile plain;
  plain.Assign(derived);
  ExpectSame(plain, Filled());
}

TEST(ExportFile, AssignFromAnotherClassFails) {
  TExportFile target;
  Fill(target);
  TDatabaseConfig database;
  // The failed Assign from an unrelated serializable class must leave target's fields exactly as
  // Fill set them.
  EXPECT_THROW(target.Assign(database), EConvertError);
  ExpectSame(target, Filled());
}

TEST(ExportFile, FileNamesShareOneStem) {
  TExportFile file;
  file.EmitentID = 12;
  file.FilialID = 3;
  file.ExportID = "00112233445566778899AABBCCDDEEFF";
  const std::string stem = "12_3_00112233445566778899AABBCCDDEEFF";
  EXPECT_EQ(file.DataFileName(), stem + ".exp");
  EXPECT_EQ(file.MetaFileName(), stem + ".met");
  EXPECT_EQ(file.RequestFileName(), stem + ".req");
  EXPECT_EQ(file.ResponseFileName(), stem + ".rsp");
  EXPECT_EQ(file.SignatureFileName(), stem + ".sig");
}

TEST(ExportFile, EmptyIdentityFormsNoName) {
  TExportFile file;
  // The handlers are ordered so that an EConvertError fails the test before the Exception handler
  // is reached. Only an Exception carrying kEmptyExportIDMessage passes.
  try {
    file.DataFileName();
    FAIL() << "no error";
  } catch (const EConvertError&) {
    FAIL() << "empty identity must raise the plain error";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), kEmptyExportIDMessage);
  }
}

TEST(ExportFile, MalformedIdentityFormsNoName) {
  // The cases cover a wrong length, a path separator, a non-hexadecimal letter and a braced,
  // dashed form.
  const char* cases[] = {
      "../../etc/passwd",
      "00112233445566778899AABBCCDDEEF",    // 31 digits
      "00112233445566778899AABBCCDDEEFF0",  // 33 digits
      "00112233445566778899AABBCCDDEEF/",
      "00112233445566778899AABBCCDDEEG0",
      "{00112233-4455-6677-8899-AABBCCDD}",
  };
  for (const char* id : cases) {
    TExportFile file;
    file.ExportID = id;
    // Each of the five name methods is called through a member pointer, so every one of them must
    // reject the identity.
    for (auto name :
         {&TExportFile::DataFileName, &TExportFile::MetaFileName, &TExportFile::RequestFileName,
          &TExportFile::ResponseFileName, &TExportFile::SignatureFileName})
      EXPECT_THROW((file.*name)(), EConvertError) << id;
  }
  TExportFile hostile;
  // The first 64 bytes are shown as "ab", \x0A, "cd", \x01 and 58 x's, which is 70 characters,
  // followed by "...". With the message's own words the whole text stays below 160 characters and
  // holds no line feed.
  hostile.ExportID = std::string("ab\ncd\x01") + std::string(100, 'x');
  try {
    hostile.DataFileName();
    FAIL() << "a malformed identity formed a name";
  } catch (const EConvertError& error) {
    std::string message = error.what();
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_NE(message.find("ab\\x0Acd\\x01"), std::string::npos);
    EXPECT_LT(message.size(), 160u);
  }
}

TEST(ExportFile, ListHoldsDescriptors) {
  TExportFileList list;
  // Add returns the new element, so it is filled in place. The second identity need not be well
  // formed, because no file name is formed from it.
  list.Add().Assign(Filled());
  list.Add().ExportID = "second";
  ASSERT_EQ(list.Count(), 2u);
  ExpectSame(list[0], Filled());
  EXPECT_EQ(list[1].ExportID, "second");
}

}  // namespace
}  // namespace Quillomar
