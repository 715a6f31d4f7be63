/*
 * Runs the view command of the command-line tool on export files built byte by byte in the tests
 * and checks its JSON and text reports. HandBuiltExport and OneTableExport lay out a file header,
 * then table headers, then field headers, then the row records, and count each table's data offset
 * from the header sizes. The tests cover exact numbers, the choice of code page, escaping of
 * control characters taken from the file, identical JSON with or without rows, refusal of FIFOs
 * and devices, and the errors for cut, absent or out-of-range input.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "container/export_bytes_for_tests.h"

namespace Quillomar::Cli {
namespace {

using Testing::TBytes;

// An export built byte by byte from the record layouts, not by our writer.
std::string HandBuiltExport() {
  // The offsets below count 90 bytes for this file header, 82 for each table header and 70 for
  // each field header, the same sizes OneTableExport uses.
  Testing::THandFileHeader file;
  file.MetaVersion = 5;
  // The expected MetaGUID shows the first three groups printed byte-reversed, so these bytes come
  // out as {00112233-4455-6677-8899-AABBCCDDEEFF}.
  file.MetaGUID = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  file.ExportID = Testing::SequenceBytes(0xC0, 16);
  file.PrevExportID = Testing::SequenceBytes(0xB0, 16);
  // The expected CreatedUTC "2025-01-14 23:59:58.007" shows that the third of these eight values
  // is not printed and that the fourth gives the day.
  uint16_t created[8] = {2025, 1, 2, 14, 23, 59, 58, 7};
  std::copy(created, created + 8, file.Created);
  file.EmitentID = 77;
  file.FilialID = 4;
  file.TableCount = 2;
  file.ClientGUID = {0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0,
                     0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};
  TBytes rows;
  // The payload is 5 bytes for the number (a length byte and four bytes), 8 for the string (a
  // two-byte length and six bytes) and 8 for the date, which is the 21 the test expects as
  // PayloadLength.
  rows.Append(Testing::RowBytes(0, TBytes()
                                       .U8(4)
                                       .U8(194)
                                       .U8(13)
                                       .U8(35)
                                       .U8(51)  // 1234.5
                                       .U16(6)
                                       .Raw("\xCF\xF0\xE8\xE2\xE5\xF2")  // "Привет" in Windows-1251
                                       .F64(45000.5)));
  // A zero-length number, a zero-length string and a zero date; the test expects all three shown
  // as NULL, and kind 2 as DELETE.
  rows.Append(Testing::RowBytes(2, TBytes().U8(0).U16(0).F64(0.0)));
  // ACCOUNTS's rows start after the file header, both table headers and its three field headers:
  // 90 + 82 + 210 + 82 = 464.
  uint64_t data = 90 + 82 + 3 * 70 + 82;
  TBytes bytes = file.Bytes();
  // Three fields and two rows, matching the three field headers and the two row records that
  // follow.
  bytes.Append(Testing::TableHeaderBytes("ACCOUNTS", "Accounts", data, 3, 2));
  // The arguments after the alias are storage type, target type, size, key flag and check type, as
  // the expectations below read them back.
  bytes.Append(Testing::FieldHeaderBytes("ID", "", 1, 1, 22, 1, 1));
  bytes.Append(Testing::FieldHeaderBytes("TITLE", "Title", 0, 4, 30, 0, 0));
  bytes.Append(Testing::FieldHeaderBytes("OPENED", "", 2, 2, 8, 0, 2));
  // NOTHING has no fields and no rows, and its data offset points just past ACCOUNTS's rows, at
  // the end of the file.
  bytes.Append(Testing::TableHeaderBytes("NOTHING", "", data + rows.Size(), 0, 0));
  bytes.Append(rows);
  return bytes.Data();
}

// Checks every header value, and the first table's fields and rows, as decoded from the hand-built
// bytes under the default code page.
TEST(ViewCommandTest, JsonShowsAHandBuiltFile) {
  TTestFolder folder;
  std::string path = folder.File("export.dat");
  WriteWholeFile(path, HandBuiltExport());
  TCommandResult result = RunCli("view " + path + " --table 0 --json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  nlohmann::json json = nlohmann::json::parse(result.out);

  EXPECT_EQ(json["File"], path);
  EXPECT_EQ(json["CodePage"], "windows-1251");
  const nlohmann::json& header = json["Header"];
  // HandBuiltExport never sets Version, so this 2 comes from Testing::THandFileHeader.
  EXPECT_EQ(header["Version"], 2);
  EXPECT_EQ(header["MetaVersion"], 5);
  EXPECT_EQ(header["MetaGUID"], "{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(header["ExportID"], "C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF");
  EXPECT_EQ(header["PrevExportID"], "B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF");
  EXPECT_EQ(header["CreatedUTC"], "2025-01-14 23:59:58.007");
  EXPECT_EQ(header["EmitentID"], 77);
  EXPECT_EQ(header["FilialID"], 4);
  EXPECT_EQ(header["TableCount"], 2);
  EXPECT_EQ(header["ClientGUID"], "{6F9619FF-8B86-D011-B42D-00C04FC964FF}");

  ASSERT_EQ(json["Tables"].size(), 2u);
  const nlohmann::json& table = json["Tables"][0];
  EXPECT_EQ(table["TableName"], "ACCOUNTS");
  EXPECT_EQ(table["TableAlias"], "Accounts");
  EXPECT_EQ(table["DataOffset"], 90 + 82 + 3 * 70 + 82);
  EXPECT_EQ(table["RowCount"], 2);
  ASSERT_EQ(table["Fields"].size(), 3u);
  EXPECT_EQ(table["Fields"][0]["IsKey"], true);
  EXPECT_EQ(table["Fields"][0]["StorageType"], "NUMBER");
  EXPECT_EQ(table["Fields"][0]["CheckType"], "EMITENT_ID");
  EXPECT_EQ(table["Fields"][1]["FieldAlias"], "Title");
  EXPECT_EQ(table["Fields"][1]["StorageType"], "STRING");
  EXPECT_EQ(table["Fields"][1]["TargetType"], "CHAR");
  EXPECT_EQ(table["Fields"][1]["FieldSize"], 30);
  EXPECT_EQ(table["Fields"][2]["CheckType"], "FILIAL_ID");

  ASSERT_EQ(table["Rows"].size(), 2u);
  const nlohmann::json& row = table["Rows"][0];
  EXPECT_EQ(row["Index"], 0);
  // The first row starts right at the table's data offset because no row comes before it.
  EXPECT_EQ(row["Offset"], table["DataOffset"]);
  EXPECT_EQ(row["PayloadLength"], 5 + 8 + 8);
  EXPECT_EQ(row["RowKind"], "INSERT");
  EXPECT_EQ(row["Values"], (nlohmann::json{"1234.5", "Привет", "2023-03-15 12:00:00"}));
  EXPECT_EQ(table["Rows"][1]["RowKind"], "DELETE");
  EXPECT_EQ(table["Rows"][1]["Values"], (nlohmann::json{"NULL", "NULL", "NULL"}));
  // Only table 0 was asked for, so table 1 has no Rows key at all rather than an empty list.
  EXPECT_FALSE(json["Tables"][1].contains("Rows"));
}

// One table of the given fields (name, storage type) and one row per payload.
std::string OneTableExport(const std::vector<std::pair<std::string, uint8_t>>& fields,
                           const std::vector<TBytes>& rows, const std::string& tableName = "T") {
  Testing::THandFileHeader file;
  file.TableCount = 1;
  TBytes data;
  for (const TBytes& payload : rows) data.Append(Testing::RowBytes(0, payload));
  TBytes bytes = file.Bytes();
  bytes.Append(Testing::TableHeaderBytes(tableName, "", 90 + 82 + 70 * fields.size(),
                                         static_cast<uint16_t>(fields.size()), rows.size()));
  for (const auto& [name, type] : fields)
    bytes.Append(Testing::FieldHeaderBytes(name, "", type, type, 22, 0, 0));
  bytes.Append(data);
  return bytes.Data();
}

// Puts 18 significant digits in a NUMBER column: JSON keeps all of them as a decimal string, while
// the text report rounds to 15 digits in exponent form.
TEST(ViewCommandTest, JsonShowsNumbersExactly) {
  TTestFolder folder;
  std::string path = folder.File("numbers.dat");
  WriteWholeFile(
      path,
      OneTableExport(
          {{"ACCOUNT", 1}},
          {
              // 123456789012345678: base-100 digits 12 34 56 78 90 12 34 56 78
              TBytes().U8(10).U8(201).U8(13).U8(35).U8(57).U8(79).U8(91).U8(13).U8(35).U8(57).U8(
                  79),
              TBytes().U8(4).U8(61).U8(100).U8(78).U8(102),  // -123
              TBytes().U8(0),                                // NULL
          }));
  TCommandResult result = RunCli("view " + path + " --table 0 --json");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Copied rather than bound to a reference, because the parsed document is a temporary that ends
  // with this statement.
  const nlohmann::json rows = nlohmann::json::parse(result.out)["Tables"][0]["Rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["Values"][0], "123456789012345678");
  EXPECT_EQ(rows[1]["Values"][0], "-123");
  EXPECT_EQ(rows[2]["Values"][0], "NULL");

  // The text form keeps the readers' general format.
  result = RunCli("view " + path + " --table 0");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Matched together with the tabs around it, so only the NUMBER column's text form can match.
  EXPECT_NE(result.out.find("\tINSERT\t1.23456789012346E17\n"), std::string::npos) << result.out;
}

TEST(ViewCommandTest, JsonIsOneReportWhetherRowsAreStreamedOrNot) {
  TTestFolder folder;
  std::string path = folder.File("export.dat");
  WriteWholeFile(path, HandBuiltExport());
  // The empty selection lists no rows, and the others list one or two tables' rows in either
  // order; ordered_json keeps keys as written, so any difference in spacing or key order between
  // streamed and unstreamed output fails.
  for (const char* tables : {"", " --table 0", " --table 1", " --table 1 --table 0"}) {
    TCommandResult result = RunCli("view " + path + " --json" + tables);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Laid out exactly as the report printer lays out the whole document.
    EXPECT_EQ(result.out, nlohmann::ordered_json::parse(result.out).dump(2) + "\n") << tables;
  }
}

TEST(ViewCommandTest, TextEscapesControlCharactersFromTheFile) {
  TTestFolder folder;
  std::string path = folder.File("hostile.dat");
  static const char kValue[] =
      "a\x1B]0;owned\x07"
      "b\rc\0d\\e\tf\ng\x7F";
  // The value holds ESC, BEL, CR, NUL, a backslash, TAB, LF and DEL; sizeof minus one keeps the
  // embedded NUL, where constructing from the bare array would stop at it.
  std::string value(kValue, sizeof kValue - 1);
  // The table name and the first field name also carry escape sequences, and the second field
  // holds the two bytes 0x9B and 0xE0.
  WriteWholeFile(
      path,
      OneTableExport(
          {{"F\x1B[2J", 0}, {"G", 0}},
          {TBytes().U16(static_cast<uint16_t>(value.size())).Raw(value).U16(2).Raw("\x9B\xE0")},
          "T\x1B[31m"));
  // ISO-8859-5 has the C1 controls at 0x80 to 0x9F.
  TCommandResult result = RunCli("view " + path + " --table 0 --code-page ISO-8859-5");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Building the string with an explicit length of five keeps NUL among the bytes that must never
  // appear raw.
  for (char control : std::string("\x1B\x07\r\x7F\x00", 5))
    EXPECT_EQ(result.out.find(control), std::string::npos) << int(control);
  EXPECT_EQ(result.out.find("\xC2\x9B"), std::string::npos);
  for (const char* expected :
       {"Table 0: T\\x1B[31m\n", "Field 0: F\\x1B[2J  STRING",
        "\tINSERT\ta\\x1B]0;owned\\x07b\\rc\\x00d\\\\e\\tf\\ng\\x7F\t\\u009Bр\n"})
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;

  // JSON escapes them its own way and keeps every character.
  result = RunCli("view " + path + " --table 0 --json --code-page ISO-8859-5");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // JSON writes ESC as an escape sequence, yet the parsed names and values equal the original
  // bytes.
  EXPECT_EQ(result.out.find('\x1B'), std::string::npos);
  nlohmann::json json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json["Tables"][0]["TableName"], "T\x1B[31m");
  EXPECT_EQ(json["Tables"][0]["Rows"][0]["Values"][0], value);
  EXPECT_EQ(json["Tables"][0]["Rows"][0]["Values"][1], "\u009Bр");
}

// The report names the chosen code page, and that code page changes how the same bytes decode.
TEST(ViewCommandTest, TheCodePageIsAnOption) {
  TTestFolder folder;
  std::string path = folder.File("export.dat");
  WriteWholeFile(path, HandBuiltExport());
  TCommandResult result = RunCli("view " + path + " --table 0 --json --code-page KOI8-R");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  nlohmann::json json = nlohmann::json::parse(result.out);
  EXPECT_EQ(json["CodePage"], "KOI8-R");
  // The Windows-1251 bytes of TITLE give other letters when read through KOI8-R.
  EXPECT_EQ(json["Tables"][0]["Rows"][0]["Values"][1], "оПХБЕР");

  result = RunCli("view " + path + " --code-page UTF-8");
  // UTF-8 is refused as a code page for export files, with exit code 1.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("Code page \"UTF-8\" cannot be used for export files"),
            std::string::npos)
      << result.err;

  // A byte the code page leaves undefined is named, not replaced.
  std::string bytes = HandBuiltExport();
  // Overwrites the first byte of TITLE's value in row 0, so the error names offset 0 within that
  // value.
  bytes[bytes.find("\xCF\xF0")] = '\x98';
  WriteWholeFile(path, bytes);
  result = RunCli("view " + path + " --table 0");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("Cannot read the value of field 1 (\"TITLE\"), row 0 of table 0"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("byte 0x98 at offset 0"), std::string::npos) << result.err;
}

TEST(ViewCommandTest, AFifoOrADeviceIsRefusedAtOnce) {
  TTestFolder folder;
  std::string fifo = folder.File("export.fifo");
  // Mode 0600 makes a FIFO that no process ever opens for writing; /dev/zero is a character device
  // that never reaches end of file.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    // Nobody writes to the FIFO: a viewer that waited for a writer would be killed.
    TCommandResult result = RunCliWithin(60, "view " + path);
    EXPECT_EQ(result.exitCode, 1) << path;
    EXPECT_NE(result.err.find("quillomar: Cannot open file \"" + path + "\""), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("it is not a regular file"), std::string::npos) << result.err;
  }
}

// In the text form each chosen table gets a tab-separated row listing; with no --table there is no
// row listing at all.
TEST(ViewCommandTest, TextListsTablesFieldsAndChosenRows) {
  TTestFolder folder;
  std::string path = folder.File("export.dat");
  WriteWholeFile(path, HandBuiltExport());
  TCommandResult result = RunCli("view " + path + " --table 0 --table 1");
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // In "\t21\tINSERT" the 21 is the row's payload length, printed after its offset.
  for (const char* expected :
       {"ExportID      C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF", "Table 0: ACCOUNTS (Accounts)",
        "Field 0: ID  NUMBER  target NUMBER  size 22  key  check EMITENT_ID",
        "Row\tOffset\tLength\tKind\tID [key]\tTITLE\tOPENED\n",
        "\t21\tINSERT\t1234.5\tПривет\t2023-03-15 12:00:00\n", "Rows of table 1: NOTHING"})
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;

  TCommandResult plain = RunCli("view " + path);
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.out.find("Rows of table"), std::string::npos);
}

TEST(ViewCommandTest, DamagedFileGivesTheReadersErrorAndFails) {
  TTestFolder folder;
  std::string bytes = HandBuiltExport();
  std::string path = folder.File("cut.dat");
  // Dropping the last three bytes cuts into the final row's date, so reading that row's data runs
  // past the end of the file.
  WriteWholeFile(path, bytes.substr(0, bytes.size() - 3));
  TCommandResult result = RunCli("view " + path + " --json --table 0");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(
      result.err.find(
          "quillomar: TExportReader::GetData: attempt to read past end of file! Export file \"" +
          path + "\" is damaged"),
      std::string::npos)
      << result.err;

  // Fifty bytes end inside the 90-byte file header; only the path in the message is checked.
  WriteWholeFile(path, bytes.substr(0, 50));
  result = RunCli("view " + path);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find(path), std::string::npos) << result.err;

  WriteWholeFile(path, bytes);
  // The file has only tables 0 and 1.
  result = RunCli("view " + path + " --table 2");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("Table 2 does not exist"), std::string::npos) << result.err;

  result = RunCli("view " + folder.File("missing.dat"));
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find(folder.File("missing.dat")), std::string::npos) << result.err;
}

}  // namespace
}  // namespace Quillomar::Cli
