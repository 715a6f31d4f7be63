/*
 * Tests TAdvancedReader and TTableReader against export files built byte by byte with the Testing
 * helpers, along with the number and date text formatting the reader uses. THandMadeExport lays
 * out a file header, two table headers with their field headers, and four rows of table 0, and
 * records where the rows start; the tests write those bytes to a scratch folder and open them.
 * They check header values, names and aliases, the display text of every storage type, field
 * positions and sizes, code-page decoding and its errors, and the refusal of rows whose values
 * overrun their payload. Expected errors are checked with Testing::Message, given a lambda that
 * must throw.
 */
#include "container/advreader.h"

#include <gtest/gtest.h>
#include <functional>
#include <locale>

#include "container/export_bytes_for_tests.h"
#include "container/field_text.h"
#include "platform/error_text_for_tests.h"
#include "platform/exception.h"
#include "platform/hex.h"

namespace Quillomar {
namespace {

using Testing::TBytes;

using Testing::Message;

// A file built by hand from the record tables: every storage type, a key,
// aliases, GUIDs, a creation time, and an empty second table.
struct THandMadeExport {
  std::string Bytes;
  // Where table 0's first row record starts, checked against the header and RowOffset.
  uint64_t FirstRowOffset = 0;

  THandMadeExport() {
    Testing::THandFileHeader file;
    file.MetaVersion = 42;
    // The first three GUID groups are stored little-endian, so these bytes read as
    // {00112233-4455-6677-8899-AABBCCDDEEFF}.
    file.MetaGUID = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                     0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    file.ExportID = Testing::SequenceBytes(0xA0, 16);
    file.PrevExportID = Testing::SequenceBytes(0x10, 16);
    // In the order year, month, day of week, day, hour, minute, second, millisecond, giving
    // 2023-11-17 08:30:15.999 with day of week 3.
    uint16_t created[8] = {2023, 11, 3, 17, 8, 30, 15, 999};
    std::copy(created, created + 8, file.Created);
    file.EmitentID = 1001;
    // The largest 16-bit value, to show it is read unsigned.
    file.FilialID = 65535;
    file.TableCount = 2;
    file.ClientGUID = Testing::SequenceBytes(1, 16);

    // 257 bytes must be cut for display with the marker; exactly 256 must be shown whole.
    std::vector<uint8_t> long257 = Testing::SequenceBytes(0, 257);
    std::vector<uint8_t> exact256 = Testing::SequenceBytes(0, 256);
    TBytes rows;
    // Row 0 holds one value of each storage type: number, text, date, binary, char.
    rows.Append(
        Testing::RowBytes(0, TBytes()
                                 .U8(4)
                                 .U8(194)
                                 .U8(13)
                                 .U8(35)
                                 .U8(51)  // 1234.5
                                 .U16(6)
                                 .Raw("\xCF\xF0\xE8\xE2\xE5\xF2")  // "Привет" in windows-1251
                                 .F64(45000.0)                     // 2023-03-15
                                 .U16(3)
                                 .U8(0x00)
                                 .U8(0xAB)
                                 .U8(0xFF)
                                 .U16(2)
                                 .Raw("XY")));
    // Row 1 holds a zero length or 0.0 in every field, each of which must show as NULL.
    rows.Append(Testing::RowBytes(1, TBytes()
                                         .U8(0)     // NULL number
                                         .U16(0)    // empty text
                                         .F64(0.0)  // NULL date
                                         .U16(0)    // empty binary
                                         .U16(0)));
    // Row 2's binary is one byte too long to show whole.
    rows.Append(Testing::RowBytes(2, TBytes()
                                         .U8(3)
                                         .U8(62)
                                         .U8(100)
                                         .U8(102)  // -1
                                         .U16(1)
                                         .Raw("a")
                                         .F64(45000.75)  // 18:00
                                         .U16(257)
                                         .Raw(long257)
                                         .U16(1)
                                         .Raw("b")));
    // Row 3's binary fits kDisplayBytes exactly, and its char field is empty.
    rows.Append(Testing::RowBytes(3, TBytes()
                                         .U8(2)
                                         .U8(255)
                                         .U8(11)  // 1E125
                                         .U16(1)
                                         .Raw("c")
                                         .F64(-1.25)  // 1899-12-29 06:00
                                         .U16(256)
                                         .Raw(exact256)
                                         .U16(0)));
    // The file header takes 90 bytes, each table header 82 and each field header 70: table 0 with
    // its 5 fields, then table 1 with its one field, before the rows.
    uint64_t data1 = 90 + 82 + 5 * 70 + 82 + 70;
    FirstRowOffset = data1;
    TBytes bytes = file.Bytes();
    // Data offset, field count and row count follow the name and alias.
    bytes.Append(Testing::TableHeaderBytes("CLIENTS", "Client list", data1, 5, 4));
    // The third argument is the storage type, the fifth the field size, the sixth the key mark and
    // the seventh the check type, as the checks below show.
    bytes.Append(Testing::FieldHeaderBytes("ID", "", 1, 1, 22, 1, 1));
    bytes.Append(Testing::FieldHeaderBytes("NAME", "Full name", 0, 0, 40, 0, 0));
    bytes.Append(Testing::FieldHeaderBytes("BORN", "", 2, 2, 8, 1, 0));
    bytes.Append(Testing::FieldHeaderBytes("GUID", "", 3, 3, 300, 0, 3));
    bytes.Append(Testing::FieldHeaderBytes("CODE", "", 4, 4, 2, 0, 0));
    // The empty table's data starts after table 0's rows.
    bytes.Append(Testing::TableHeaderBytes("EMPTY", "", data1 + rows.Size(), 1, 0));
    bytes.Append(Testing::FieldHeaderBytes("X", "", 0, 0, 1, 0, 0));
    bytes.Append(rows);
    Bytes = bytes.Data();
  }
};

TEST(AdvancedReader, ReadsAFileBuiltFromTheRecordTables) {
  Testing::TScratchFolder folder;
  THandMadeExport made;
  std::string path = folder.Write("hand.dat", made.Bytes);
  TAdvancedReader export_(path);

  const TFileHeader& header = export_.Reader().FileHeader();
  EXPECT_EQ(header.Version, 2);
  EXPECT_EQ(header.MetaVersion, 42);
  EXPECT_EQ(GUIDToText(header.MetaGUID), "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(ExportIDFromBytes(header.ExportID), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
  EXPECT_EQ(ExportIDFromBytes(header.PrevExportID), "101112131415161718191A1B1C1D1E1F");
  EXPECT_EQ(SystemTimeText(header.CreatedUTC), "2023-11-17 08:30:15.999");
  EXPECT_EQ(header.CreatedUTC.DayOfWeek, 3);
  EXPECT_EQ(header.EmitentID, 1001);
  EXPECT_EQ(header.FilialID, 65535);
  EXPECT_EQ(GUIDToText(header.ClientGUID), "{04030201-0605-0807-090A-0B0C0D0E0F10}");
  ASSERT_EQ(export_.TableCount(), 2u);

  TTableReader& table = export_.Table(0);
  // The alias is shown when present; the stored name stays reachable through the header.
  EXPECT_EQ(table.TableName(), "Client list");
  EXPECT_EQ(StoredName(table.Header().TableName), "CLIENTS");
  EXPECT_EQ(table.Header().DataOffset, made.FirstRowOffset);
  EXPECT_EQ(table.RowCount(), 4u);
  ASSERT_EQ(table.FieldCount(), 5u);
  EXPECT_EQ(table.FieldName(1), "NAME");
  EXPECT_EQ(table.FieldDisplayName(1), "Full name");
  EXPECT_EQ(table.FieldDisplayName(0), "ID");
  EXPECT_EQ(table.FieldType(2), 2);
  EXPECT_EQ(table.Fields()[3].FieldSize, 300);
  EXPECT_EQ(table.Fields()[3].CheckType, 3);
  // ID and BORN carry the key mark, so the key fields are 0 and 2.
  EXPECT_EQ(table.KeyFields(), (std::vector<uint32_t>{0, 2}));

  // nullptr marks the 256-byte binaries, filled in below.
  const char* expected[4][5] = {
      {"1234.5", "Привет", "2023-03-15", "00ABFF", "XY"},
      {"NULL", "NULL", "NULL", "NULL", "NULL"},
      {"-1", "a", "2023-03-15 18:00:00", nullptr, "b"},
      {"1E125", "c", "1899-12-29 06:00:00", nullptr, "NULL"},
  };
  std::string hex256 = BytesToHex(Testing::SequenceBytes(0, 256).data(), 256);
  for (uint64_t r = 0; r < 4; ++r) {
    table.SetRow(r);
    EXPECT_EQ(table.Row()->Kind(), r);
    for (size_t f = 0; f < 5; ++f) {
      // Row 2's 257-byte value is shown as its first 256 bytes plus the marker; row 3's 256 bytes
      // are shown whole.
      std::string want = expected[r][f] ? expected[r][f] : hex256 + (r == 2 ? "\xE2\x80\xA6" : "");
      EXPECT_EQ(table.FieldAsText(f), want) << r << "/" << f;
    }
  }
  table.SetRow(0);
  EXPECT_EQ(table.RowOffset(), made.FirstRowOffset);
  // Number 4+1, text 2+6, date 8, binary 2+3, char 2+2: 30 bytes.
  EXPECT_EQ(table.RowLength(0), 5 + 8 + 8 + 5 + 4);
  // A number counts its length byte; a text or binary gives only its claimed length.
  EXPECT_EQ(table.FieldDataSize(0), 5u);
  EXPECT_EQ(table.FieldDataSize(1), 6u);
  EXPECT_EQ(table.FieldDataSize(2), 8u);
  EXPECT_EQ(table.FieldDataSize(3), 3u);
  // RowData(0) reselects the current row, which leaves the buffer in place, so both pointers are
  // into the same payload.
  EXPECT_EQ(table.FieldData(1) - table.RowData(0), 5);
  EXPECT_EQ(table.Fields()[1].Position, 5u);
  // 5 + 8 + 8 + 5 = 26: the number, the text with its prefix, the date and the binary with its
  // prefix.
  EXPECT_EQ(table.Fields()[4].Position, 5u + 8 + 8 + 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.FieldData(4)) + 2, 2), "XY");

  // The empty table has no current row, yet its name still reads, from the name since it has no
  // alias.
  TTableReader& empty = export_.Table(1);
  EXPECT_EQ(empty.RowCount(), 0u);
  EXPECT_EQ(empty.TableName(), "EMPTY");
}

TEST(AdvancedReader, TextsAreReadInTheCodePageGiven) {
  Testing::TScratchFolder folder;
  std::string path = folder.Write("hand.dat", THandMadeExport().Bytes);
  // The same bytes read in another code page give a different text.
  TAdvancedReader koi8(path, TCodePage("KOI8-R"));
  EXPECT_EQ(koi8.Table(0).FieldAsText(1), "оПХБЕР");
  EXPECT_EQ(koi8.Reader().CodePage().Name(), "KOI8-R");
}

TEST(AdvancedReader, BytesTheCodePageLacksAreRefusedNamingWhere) {
  Testing::TScratchFolder folder;
  THandMadeExport made;
  // The text value of row 0 ("Привет") gets a byte windows-1251 leaves undefined.
  std::string bytes = made.Bytes;
  size_t text = bytes.find("\xCF\xF0\xE8");
  ASSERT_NE(text, std::string::npos);
  // 0x98 replaces the second byte of row 0's text.
  bytes[text + 1] = '\x98';
  std::string path = folder.Write("value.dat", bytes);
  TAdvancedReader export_(path);
  EXPECT_EQ(Message([&] { export_.Table(0).FieldAsText(1); }),
            "Cannot read the value of field 1 (\"NAME\"), row 0 of table 0 (\"CLIENTS\") in "
            "export file \"" +
                path +
                "\" in code page windows-1251: byte 0x98 at offset 1 is not a character of that "
                "code page (the text's bytes: CF 98 E8 E2 E5 F2)");

  // In a name, the file does not open.
  bytes = made.Bytes;
  // Field 1's header starts at 90 + 82 + 70; its alias begins 32 bytes into it, and byte 2 of the
  // alias is replaced.
  bytes[90 + 82 + 70 + 32 + 2] = '\x98';  // the alias of field 1, "Full name"
  path = folder.Write("name.dat", bytes);
  TExportReader reader;
  EXPECT_EQ(Message([&] { reader.Open(path); }),
            "Cannot read the alias of field 1 of table 0 (\"CLIENTS\") in export file \"" + path +
                "\" in code page windows-1251: byte 0x98 at offset 2 is not a character of that "
                "code page (the text's bytes: 46 75 98 6C 20 6E 61 6D 65)");
  // A bad name leaves the reader closed.
  EXPECT_FALSE(reader.IsOpen());
}

TEST(AdvancedReader, NumberFieldsGiveTheirStoredBytes) {
  Testing::TScratchFolder folder;
  std::string path = folder.Write("hand.dat", THandMadeExport().Bytes);
  TAdvancedReader export_(path);
  TTableReader& table = export_.Table(0);
  // The constructor already selected row 0, so no SetRow is needed.
  EXPECT_EQ(NumberToText(table.FieldNumber(0).data()), "1234.5");
  table.SetRow(1);
  EXPECT_TRUE(IsNullNumber(table.FieldNumber(0).data()));
  // Asking a text field for a number names the field and table.
  EXPECT_NE(Message([&] { table.FieldNumber(1); }).find("Field 1 (\"NAME\") of table 0"),
            std::string::npos);
}

TEST(AdvancedReader, NumbersShowWithAPointWhateverTheLocale) {
  struct TComma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return ' '; }
    std::string do_grouping() const override { return "\3"; }
  };
  // A global locale with a comma decimal point and grouped thousands must not change the number
  // text.
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new TComma));
  Testing::TScratchFolder folder;
  std::string path = folder.Write("hand.dat", THandMadeExport().Bytes);
  TAdvancedReader export_(path);
  std::string text = export_.Table(0).FieldAsText(0);
  // The previous locale is restored before the check so later tests do not run under it.
  std::locale::global(previous);
  EXPECT_EQ(text, "1234.5");
}

TEST(FieldText, GeneralNumberFormat) {
  // Fixed notation is used down to 1e-5 and exponent notation below it or from 1e15, with 15
  // significant digits kept, as 1234567890123456789 shows.
  const std::pair<long double, const char*> cases[] = {
      {0, "0"},
      {1234.5L, "1234.5"},
      {-0.25L, "-0.25"},
      {1e-5L, "0.00001"},
      {1.5e-7L, "1.5E-7"},
      {1e15L, "1E15"},
      {123456789012345.0L, "123456789012345"},
      {1234567890123456789.0L, "1.23456789012346E18"},
      {0.1L, "0.1"},
      {100, "100"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(NumberText(value), text);
}

TEST(FieldText, DateTimes) {
  // Serial 2.0 is 1900-01-01, and whole-day values print without a time.
  EXPECT_EQ(DateTimeText(2.0), "1900-01-01");
  EXPECT_EQ(DateTimeText(41640.5), "2014-01-01 12:00:00");
  // 0.4 ms before midnight rounds into the next day and so prints with no time.
  EXPECT_EQ(DateTimeText(45000 + (23 * 3600 + 59 * 60 + 59.9996) / 86400.0),
            "2023-03-16");  // rounds to midnight
  // Serials from -693593 (0001-01-01) to 9999-12-31 are shown; values past either end, NaN,
  // infinity and huge values throw EConvertError.
  EXPECT_EQ(DateTimeText(-693593.0), "0001-01-01");
  EXPECT_EQ(DateTimeText(2958465.5), "9999-12-31 12:00:00");
  for (double bad : {-693594.0, 2958466.0, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 1e300})
    EXPECT_THROW(DateTimeText(bad), EConvertError) << bad;
}

// One table of the given fields and a single row with the given payload.
std::string OneRowFile(const std::vector<uint8_t>& storageTypes, const TBytes& payload) {
  Testing::THandFileHeader file;
  file.TableCount = 1;
  TBytes bytes = file.Bytes();
  // One file header, one table header and one 70-byte field header per field come before the
  // single row.
  uint64_t data = 90 + 82 + 70 * storageTypes.size();
  bytes.Append(
      Testing::TableHeaderBytes("T", "", data, static_cast<uint16_t>(storageTypes.size()), 1));
  for (size_t i = 0; i < storageTypes.size(); ++i)
    bytes.Append(
        Testing::FieldHeaderBytes("F" + std::to_string(i), "", storageTypes[i], 0, 10, 0, 0));
  bytes.Append(Testing::RowBytes(0, payload));
  return bytes.Data();
}

TEST(TableReader, RowsWhoseValuesOverrunThePayloadAreRefused) {
  // A value that ends past the payload fails while the fields are found when
  // another field follows it, and only when it is read when it is the last.
  const char* const kIndexing = "Указатель чтения ряда вышел за размер ряда";
  const char* const kReading = "Row position overflow!";
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Types;
    TBytes Payload;
    const char* OpenError;  // nullptr: the row is read, its last field fails
    const char* FirstValue;
  };
  // Cases with OpenError fail when the reader is built, because indexing row 0 runs in the
  // constructor; the others open and fail only when their last field is read.
  const TCase cases[] = {
      {"text claims more than the row holds",
       {0, 0},
       TBytes().U16(10).Raw("abcd"),
       kIndexing,
       nullptr},
      {"last text claims more than the row holds",
       {0, 0},
       TBytes().U16(1).Raw("a").U16(5).Raw("xy"),
       nullptr,
       "a"},
      {"length prefix of the last text cut off", {1, 0}, TBytes().U8(0).U8(7), nullptr, "NULL"},
      {"length prefix of a middle text cut off",
       {1, 0, 0},
       TBytes().U8(0).U8(7),
       kIndexing,
       nullptr},
      {"length byte of the last number missing", {0, 1}, TBytes().U16(1).Raw("z"), nullptr, "z"},
      {"length byte of a middle number missing",
       {0, 1, 2},
       TBytes().U16(1).Raw("z"),
       kIndexing,
       nullptr},
      {"last binary cut short",
       {1, 3},
       TBytes().U8(0).U16(300).Raw(Testing::SequenceBytes(0, 200)),
       nullptr,
       "NULL"},
      {"last date cut short", {1, 2}, TBytes().U8(0).U32(0), nullptr, "NULL"},
      {"middle date cut short", {2, 0}, TBytes().U32(0), kIndexing, nullptr},
  };
  Testing::TScratchFolder folder;
  for (const TCase& c : cases) {
    // Each case overwrites the same file in the scratch folder.
    std::string path = folder.Write("overrun.dat", OneRowFile(c.Types, c.Payload));
    if (c.OpenError) {
      EXPECT_EQ(Message([&] { TAdvancedReader export_(path); }), c.OpenError) << c.Name;
      continue;
    }
    TAdvancedReader export_(path);
    TTableReader& table = export_.Table(0);
    // Row 0 is current straight after opening, even though its last field overruns.
    EXPECT_EQ(table.CurrentRow(), 0) << c.Name;
    EXPECT_EQ(table.FieldAsText(0), c.FirstValue) << c.Name;
    // The first field reads normally and the last throws the overflow error.
    EXPECT_EQ(Message([&] { table.FieldAsText(c.Types.size() - 1); }), kReading) << c.Name;
  }
}

TEST(TableReader, UnknownStorageTypeIsRefused) {
  Testing::TScratchFolder folder;
  // Storage type 7 is unknown, so indexing row 0 refuses it and the file does not open.
  std::string path = folder.Write("a.dat", OneRowFile({0, 7}, TBytes().U16(0).U16(0)));
  EXPECT_EQ(Message([&] { TAdvancedReader export_(path); }), "Неизвестный тип данных!");
}

}  // namespace
}  // namespace Quillomar
