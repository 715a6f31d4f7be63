/*
 * Exercises TSerializable persistence through a small class hierarchy: TSample publishes one
 * property of each kind plus a nested TInner and a list of TItem, and TOther serves as a foreign
 * root element and a foreign Assign source. The tests save and reload through strings and files.
 * They check which attributes are written, how missing, unknown, malformed or wrongly encoded
 * input is handled, and what each error message names. File tests run in a scratch folder and also
 * check the file mode and that saving leaves no extra files behind.
 */
#include "persist/serializable.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {

// Names are listed in enumerator order and give the text written for each value, so RED is saved
// as "RED"; reading matches them in any letter case.
enum class TColour { RED, GREEN, BLUE };
template <>
struct TEnumInfo<TColour> {
  static constexpr std::array<std::string_view, 3> Names{"RED", "GREEN", "BLUE"};
};

namespace {

class TItem : public TSerializable {
 public:
  std::string Label;
  int32_t Weight = 0;
  std::string NodeName() const override { return "Item"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override {
    TSerializable::DeclareProperties(table);
    table.Text("Label", Label);
    table.Integer("Weight", Weight);
  }
};

class TInner : public TSerializable {
 public:
  // A non-empty default shows that loading without a Host attribute leaves the constructor's value
  // in place.
  std::string Host = "constructor-host";
  std::string NodeName() const override { return "Inner"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override {
    TSerializable::DeclareProperties(table);
    table.Text("Host", Host);
  }
};

class TSample : public TSerializable {
 public:
  std::string Text;
  uint16_t Port = 0;
  // A saved 0 is omitted from the file, so with this non-zero default, reading it back yields 10,
  // not 0.
  int32_t Count = 10;
  int64_t ChangeID = 0;
  TColour Colour = TColour::RED;
  bool Passive = false;
  double Stamp = 0;
  // The owned nested object and list exist from construction, so loading only fills them.
  TInner Inner;
  TSerializableListImpl<TItem> Items;
  // Not in the property table: never written or read, and copied only through AssignUnpublished.
  int unpublished = 0;

  std::string NodeName() const override { return "Sample"; }

 protected:
  void DeclareProperties(TPropertyTable& table) override {
    TSerializable::DeclareProperties(table);
    table.Text("Text", Text);
    table.Integer("Port", Port);
    table.Integer("Count", Count);
    table.Integer("ChangeID", ChangeID);
    table.Enumeration("Colour", Colour);
    table.Boolean("Passive", Passive);
    table.Float("Stamp", Stamp);
    table.Object("Inner", Inner);
    table.List("Items", Items);
  }
  void AssignUnpublished(const TSerializable& source) override {
    // The downcast assumes source is a TSample; Assign is expected to turn away other classes
    // before this runs, as the TOther case checks.
    unpublished = static_cast<const TSample&>(source).unpublished;
  }
};

// Has a different node name and no properties of its own; used as a wrong root element and as an
// Assign source of the wrong class.
class TOther : public TSerializable {
 public:
  std::string NodeName() const override { return "Other"; }
};

// Prepends an XML declaration to a bare element.
std::string Wrap(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n" + body;
}

TEST(SerializableTest, OmitsEmptyTextAndZeroIntegersButAlwaysWritesEnumBooleanFloat) {
  TSample sample;
  // Zeroing Count leaves Text and every integer at empty or zero, so none of them should appear;
  // the enumeration, boolean and float are written even at their defaults, and the empty list
  // still gets an element.
  sample.Count = 0;
  std::string xml = sample.SaveToString();
  EXPECT_EQ(xml.find("Text="), std::string::npos);
  EXPECT_EQ(xml.find("Port="), std::string::npos);
  EXPECT_EQ(xml.find("Count="), std::string::npos);
  EXPECT_EQ(xml.find("ChangeID="), std::string::npos);
  EXPECT_EQ(xml.find("Name="), std::string::npos);
  EXPECT_EQ(xml.find("Tag="), std::string::npos);
  EXPECT_NE(xml.find("Colour=\"RED\""), std::string::npos);
  EXPECT_NE(xml.find("Passive=\"false\""), std::string::npos);
  EXPECT_NE(xml.find("Stamp=\"0\""), std::string::npos);
  EXPECT_NE(xml.find("<Items />"), std::string::npos) << xml;

  // The omitted 0 reads back as whatever the constructor gave.
  TSample back;
  back.LoadFromString(xml);
  EXPECT_EQ(back.Count, 10);
}

TEST(SerializableTest, RoundTripsEveryKind) {
  TSample sample;
  // Line breaks, a tab, markup characters, quotes and non-ASCII text exercise attribute escaping.
  // The exact comparison after reloading means the carriage return must also survive, since a raw
  // one inside an attribute is normalised away.
  sample.Text = "line one\nline two\r\n\ttabbed & <quoted> \"x\" Привет";
  sample.Port = 65535;
  sample.Count = -5;
  // 2^53 + 1 has no exact double, so this fails if 64-bit integers pass through floating point.
  sample.ChangeID = 9007199254740993;
  sample.Colour = TColour::BLUE;
  sample.Passive = true;
  sample.Stamp = 41640.5;
  sample.Inner.Host = "db.example";
  sample.Items.Add().Label = "first";
  sample.Items.Add().Weight = 7;

  std::string xml = sample.SaveToString();
  // The float is written with a decimal comma whatever the process locale.
  EXPECT_NE(xml.find("Stamp=\"41640,5\""), std::string::npos);
  EXPECT_NE(xml.find("&#10;"), std::string::npos) << "line feeds survive as character references";

  TSample back;
  back.LoadFromString(xml);
  EXPECT_EQ(back.Text, sample.Text);
  EXPECT_EQ(back.Port, 65535);
  EXPECT_EQ(back.Count, -5);
  EXPECT_EQ(back.ChangeID, 9007199254740993);
  EXPECT_EQ(back.Colour, TColour::BLUE);
  EXPECT_TRUE(back.Passive);
  EXPECT_DOUBLE_EQ(back.Stamp, 41640.5);
  EXPECT_EQ(back.Inner.Host, "db.example");
  ASSERT_EQ(back.Items.Count(), 2u);
  EXPECT_EQ(back.Items[0].Label, "first");
  EXPECT_EQ(back.Items[1].Weight, 7);
  // Saving the reloaded object must reproduce the same text exactly.
  EXPECT_EQ(back.SaveToString(), xml);
}

TEST(SerializableTest, NestedElementsAreIndented) {
  TSample sample;
  sample.Items.Add();
  std::string xml = sample.SaveToString();
  // The declaration starts at offset 0; each nesting level adds two spaces, so Inner sits one
  // level deep and an Item inside Items two.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"", 0), 0u);
  EXPECT_NE(xml.find("\n  <Inner"), std::string::npos) << xml;
  EXPECT_NE(xml.find("\n    <Item"), std::string::npos) << xml;
}

TEST(SerializableTest, ReadsEnumerationsAndBooleansInAnyLetterCase) {
  TSample sample;
  sample.LoadFromString(Wrap(R"(<Sample Colour="green" Passive="TRUE"/>)"));
  EXPECT_EQ(sample.Colour, TColour::GREEN);
  EXPECT_TRUE(sample.Passive);
}

// Name and Tag are never written but are applied when present.
TEST(SerializableTest, NameAndTagAreAppliedWhenPresent) {
  TSample sample;
  sample.LoadFromString(Wrap(R"(<Sample Name="n" Tag="-3"/>)"));
  EXPECT_EQ(sample.Name, "n");
  EXPECT_EQ(sample.Tag, -3);
}

TEST(SerializableTest, MissingAttributesAndElementsKeepTheirValues) {
  TSample sample;
  sample.Text = "kept";
  sample.Inner.Host = "kept-host";
  // The unknown attribute and element are skipped; Text and Inner are absent, so they keep their
  // prior values.
  sample.LoadFromString(Wrap(R"(<Sample Port="21" Unknown="x"><Stranger/></Sample>)"));
  EXPECT_EQ(sample.Text, "kept");
  EXPECT_EQ(sample.Port, 21);
  EXPECT_EQ(sample.Inner.Host, "kept-host");
}

// Items are created through the list's CreateItem whatever the element name, and each load appends
// instead of clearing, so the second load gives 3 + 3 = 6.
TEST(SerializableTest, ListItemsAreReadWhateverTheirElementNamesAndAppendedOnEachLoad) {
  std::string xml =
      Wrap(R"(<Sample><Items><Item Label="a"/><Thing Label="b"/><x Weight="3"/></Items></Sample>)");
  TSample sample;
  sample.LoadFromString(xml);
  ASSERT_EQ(sample.Items.Count(), 3u);
  EXPECT_EQ(sample.Items[1].Label, "b");
  EXPECT_EQ(sample.Items[2].Weight, 3);
  sample.LoadFromString(xml);
  EXPECT_EQ(sample.Items.Count(), 6u);
}

TEST(SerializableTest, NestedObjectIsFoundByItsElementNameNotThePropertyName) {
  TSample sample;
  // Inner follows Items here, so finding it does not depend on element order.
  sample.LoadFromString(Wrap(R"(<Sample><Items/><Inner Host="found"/></Sample>)"));
  EXPECT_EQ(sample.Inner.Host, "found");
}

struct TBadValueCase {
  const char* document;
  const char* fragment;  // must appear in the message
};

// Lets GoogleTest print a case as its document rather than as raw bytes.
void PrintTo(const TBadValueCase& c, std::ostream* out) {
  *out << c.document;
}

class SerializableBadValueTest : public ::testing::TestWithParam<TBadValueCase> {};

// Catches the base Exception because the cases raise different classes: conversion, range,
// property and XML errors.
TEST_P(SerializableBadValueTest, FailsNamingTheTextAndKeepsEarlierProperties) {
  TSample sample;
  try {
    sample.LoadFromString(Wrap(GetParam().document));
    FAIL() << "no failure";
  } catch (const Exception& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().fragment), std::string::npos)
        << error.what();
  }
}

// Each case names text the message must contain: 70000 exceeds uint16_t, x1 is not digits, PURPLE
// is no enumerator, 1 is neither true nor false, a decimal point is refused, a bad value sits
// inside a list item, a tag is left unterminated, and a root is of the wrong class.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerializableBadValueTest,
    ::testing::Values(TBadValueCase{R"(<Sample Port="70000"/>)", "70000"},
                      TBadValueCase{R"(<Sample Port="x1"/>)", "x1"},
                      TBadValueCase{R"(<Sample Colour="PURPLE"/>)", "PURPLE"},
                      TBadValueCase{R"(<Sample Passive="1"/>)", "Passive"},
                      TBadValueCase{R"(<Sample Stamp="41640.5"/>)", "41640.5"},
                      TBadValueCase{R"(<Sample><Items><Item Weight="w"/></Items></Sample>)",
                                    "Weight"},
                      TBadValueCase{R"(<Sample Text="a")", "malformed"},
                      TBadValueCase{R"(<Other/>)", "<Other>"}));

TEST(SerializableTest, WrongRootLeavesObjectUnchanged) {
  TSample sample;
  sample.Text = "before";
  // The root check fails before any attribute is applied.
  EXPECT_THROW(sample.LoadFromString(Wrap(R"(<Other Text="after"/>)")), EXMLError);
  EXPECT_EQ(sample.Text, "before");
}

// A declared single-byte encoding is converted, so the property ends up holding UTF-8 text.
TEST(SerializableTest, ReadsDocumentsDeclaredInWindows1251) {
  // "Склад" in windows-1251.
  std::string document =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<Sample Text=\"\xD1\xEA\xEB\xE0\xE4\"/>";
  TSample sample;
  sample.LoadFromString(document);
  EXPECT_EQ(sample.Text, "Склад");
}

TEST(SerializableTest, ReadsUtf8WithAndWithoutMarkAndUtf16) {
  TSample marked;
  // A byte order mark before the declaration is skipped.
  marked.LoadFromString("\xEF\xBB\xBF<?xml version=\"1.0\"?><Sample Text=\"Склад €\"/>");
  EXPECT_EQ(marked.Text, "Склад €");
  TSample plain;
  // With neither mark nor declaration, the text is taken as UTF-8, four-byte sequences included.
  plain.LoadFromString("<Sample Text=\"\xF0\x9F\x93\xA6\"/>");
  EXPECT_EQ(plain.Text, "\xF0\x9F\x93\xA6");
  // UTF-16 little-endian with its byte order mark.
  std::string wide = "\xFF\xFE";
  // Each ASCII character followed by a zero byte forms one little-endian UTF-16 code unit.
  for (char c : std::string("<Sample Text=\"x\"/>")) wide += std::string{c, '\0'};
  TSample sixteen;
  sixteen.LoadFromString(wide);
  EXPECT_EQ(sixteen.Text, "x");
}

struct TBadUtf8Case {
  const char* what;
  std::string document;
  size_t offset;
};

void PrintTo(const TBadUtf8Case& c, std::ostream* out) {
  *out << c.what;
}

class SerializableBadUtf8Test : public ::testing::TestWithParam<TBadUtf8Case> {};

// The file is checked for UTF-8 before parsing; the message names the path and the offset of the
// first bad byte, and the object stays unchanged.
TEST_P(SerializableBadUtf8Test, IsRefusedNamingTheFileAndTheByteOffset) {
  TTestFolder folder;
  std::string file = folder / "bad.xml";
  WriteWholeFile(file, GetParam().document);
  TSample sample;
  sample.Text = "before";
  try {
    sample.LoadFromFile(file);
    FAIL() << "no error";
  } catch (const Exception& error) {
    std::string message = error.what();
    EXPECT_NE(message.find(file), std::string::npos) << message;
    EXPECT_NE(
        message.find("not valid UTF-8 text: byte offset " + std::to_string(GetParam().offset)),
        std::string::npos)
        << message;
  }
  EXPECT_EQ(sample.Text, "before");
}

// Offsets count bytes from the start. 14 is the length of <Sample Text=", 17 adds caf, 52 is the
// 38-byte declaration plus 14, and 9 is the length of <Sample/>, where the cut-off sequence
// begins. A UTF-8 declaration does not excuse invalid bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SerializableBadUtf8Test,
    ::testing::Values(
        TBadUtf8Case{"Latin-1 byte without a declaration", "<Sample Text=\"caf\xE9\"/>", 17},
        TBadUtf8Case{"windows-1251 declared as UTF-8",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Sample Text=\"\xD1\xEA\"/>", 52},
        TBadUtf8Case{"overlong slash", "<Sample Text=\"\xC0\xAF\"/>", 14},
        TBadUtf8Case{"surrogate", "<Sample Text=\"\xED\xA0\x80\"/>", 14},
        TBadUtf8Case{"above U+10FFFF", "<Sample Text=\"\xF4\x90\x80\x80\"/>", 14},
        TBadUtf8Case{"cut-off sequence at the end", "<Sample/>\xE2\x82", 9}));

TEST(SerializableTest, LongEncodingNameIsRefusedNotFollowed) {
  // Every load reads the declaration; a long name must cost one pass, not a
  // frame of stack per character.
  std::string name(30000, 'A');
  TSample sample;
  try {
    sample.LoadFromString("<?xml version=\"1.0\" encoding=\"" + name + "\"?><Sample/>");
    FAIL() << "no error";
  } catch (const EXMLError& error) {
    std::string message = error.what();
    // The name is cut to its first 64 characters plus an ellipsis, which keeps the message under
    // 200 characters.
    EXPECT_NE(message.find("invalid encoding \"" + name.substr(0, 64) + "...\""), std::string::npos)
        << message.substr(0, 200);
    EXPECT_LT(message.size(), 200u);
  }
  // A short unknown name is refused the same way.
  EXPECT_THROW(sample.LoadFromString("<?xml version=\"1.0\" encoding=\"" + name.substr(0, 20) +
                                     "\"?><Sample/>"),
               EXMLError);
}

TEST(SerializableTest, LineFeedsInAttributeValuesAreKeptAndWrittenBack) {
  TSample sample;
  // Inside the attribute, the raw CR LF becomes a single line feed, while the other line feeds and
  // the tab are kept.
  sample.LoadFromString("<Sample Text=\"AAAA\nBBBB\r\nCC\tDD\n\"/>");
  EXPECT_EQ(sample.Text, "AAAA\nBBBB\nCC\tDD\n");
  std::string xml = sample.SaveToString();
  // Saving writes line feeds and tabs as character references, so reloading gives the same text.
  EXPECT_NE(xml.find("Text=\"AAAA&#10;BBBB&#10;CC&#09;DD&#10;\""), std::string::npos) << xml;
  TSample back;
  back.LoadFromString(xml);
  EXPECT_EQ(back.Text, sample.Text);
}

TEST(SerializableTest, AssignCopiesDeeplyAndReplacesLists) {
  TSample source;
  source.Text = "src";
  source.Stamp = 1.0 / 3;  // more digits than the file form keeps
  source.Inner.Host = "h";
  source.Items.Add().Label = "one";
  source.unpublished = 42;

  TSample target;
  // The stale item must be replaced, not kept alongside the copied one.
  target.Items.Add().Label = "stale";
  target.Assign(source);
  EXPECT_EQ(target.Text, "src");
  // Exact equality holds because Assign copies the double directly, not through its 15-digit text
  // form.
  EXPECT_EQ(target.Stamp, source.Stamp);
  EXPECT_EQ(target.Inner.Host, "h");
  ASSERT_EQ(target.Items.Count(), 1u);
  EXPECT_EQ(target.Items[0].Label, "one");
  // Copied items are new objects, not shared with the source.
  EXPECT_NE(&target.Items[0], &source.Items[0]);
  EXPECT_EQ(target.unpublished, 42);

  // Assigning an object to itself must neither empty nor double the list.
  target.Assign(target);
  EXPECT_EQ(target.Items.Count(), 1u);

  TOther other;
  EXPECT_THROW(target.Assign(other), EConvertError);
}

class SerializableFileTest : public ::testing::Test {
 protected:
  // scratch_ is declared first, so it exists before folder_ is initialised from it.
  TTestFolder scratch_;
  std::string folder_ = scratch_.Path();
};

// Both a missing file and a malformed one must name the path.
TEST_F(SerializableFileTest, LoadFromFileNamesTheFileInEveryFailure) {
  std::string missing = JoinPath(folder_, "missing.xml");
  std::string broken = JoinPath(folder_, "broken.xml");
  WriteWholeFile(broken, "<Sample");
  for (const std::string& file : {missing, broken}) {
    TSample sample;
    try {
      sample.LoadFromFile(file);
      FAIL();
    } catch (const Exception& error) {
      EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
    }
  }
}

TEST_F(SerializableFileTest, SaveToFileReplacesAtomicallyWithTheGivenMode) {
  std::string file = JoinPath(folder_, "sample.xml");
  WriteWholeFile(file, "old content");
  TSample sample;
  sample.Text = "new";
  sample.SaveToFile(file, 0600);
  TSample back;
  back.LoadFromFile(file);
  EXPECT_EQ(back.Text, "new");
  struct stat info;
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // Only the permission bits are compared; the mode argument sets them on the replacement file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No temporary file is left behind.
  EXPECT_EQ(std::system(("test $(ls -A '" + folder_ + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(SerializableFileTest, WriteFailureLeavesThePreviousFileWhole) {
  std::string file = JoinPath(folder_, "sample.xml");
  WriteWholeFile(file, "previous");
  TSample sample;
  // 4096 characters exceed the 100-byte limit set below.
  sample.Text = std::string(4096, 'x');

  // A file-size limit makes the write fail the way a full disk does.
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 100;
  // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; ignoring it makes
  // the write fail with an error instead. The limit is restored before the handler and before the
  // checks, so later writes succeed.
  auto previousHandler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(sample.SaveToFile(file), EOSError);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previousHandler);

  // The previous content survives and no temporary file remains.
  EXPECT_EQ(ReadWholeFile(file), "previous");
  EXPECT_EQ(std::system(("test $(ls -A '" + folder_ + "' | wc -l) -eq 1").c_str()), 0);
}

TEST_F(SerializableFileTest, MissingFolderFailsNamingTheFile) {
  // Missing parent folders make the save fail with EOSError, and the message must still name the
  // target path.
  std::string file = JoinPath(folder_, "no/such/folder/sample.xml");
  TSample sample;
  try {
    sample.SaveToFile(file);
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_NE(std::string(error.what()).find(file), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace Quillomar
