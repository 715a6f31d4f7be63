/*
 * Checks the writer's output against bytes built by hand and against what TAdvancedReader reads
 * back. The shared WriteSample drives the full call sequence over a two-table header, and
 * SampleBytes builds the same file from the record layouts. Further tests cover replacing a longer
 * file, cutting names to 31 bytes of the code page, storing names and texts in the writer's code
 * page, and refusing characters with a message that names table, row and field. They also cover
 * the buffer boundary, records mixed from WriteRow and WriteRecord, misuse of the call order, and
 * a file that cannot be created.
 */
#include "container/table_writer.h"

#include <gtest/gtest.h>
#include <functional>

#include "container/advreader.h"
#include "container/export_bytes_for_tests.h"
#include "container/transfer_params.h"
#include "platform/error_text_for_tests.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/guid.h"

namespace Quillomar {
namespace {

using Testing::TBytes;

// The key flag is stored as 1 or 0; every other attribute is copied as given.
TFieldHeader Field(const std::string& name, const std::string& alias, uint8_t storage,
                   uint8_t target, uint16_t size, bool key, uint8_t check) {
  TFieldHeader field;
  SetStoredName(field.FieldName, name);
  SetStoredName(field.FieldAlias, alias);
  field.StorageType = storage;
  field.TargetType = target;
  field.FieldSize = size;
  field.IsKey = key ? 1 : 0;
  field.CheckType = check;
  return field;
}

// FieldCount is taken from the list, so WriteTableHeaders' count check passes; DataOffset and
// RowCount are left for the writer and caller.
TTableHeader Table(const std::string& name, const std::string& alias,
                   std::vector<TFieldHeader> fields) {
  TTableHeader table;
  SetStoredName(table.TableName, name);
  SetStoredName(table.TableAlias, alias);
  table.FieldCount = static_cast<uint16_t>(fields.size());
  table.Fields = std::move(fields);
  return table;
}

// Two tables: CLIENTS with five fields and two rows to come, and EMPTY_TABLE with one field and no
// rows. TableCount matches the list.
void FillSampleHeader(TFileHeader& header) {
  header.MetaVersion = 7;
  header.MetaGUID = ParseGUID("{00112233-4455-6677-8899-AABBCCDDEEFF}");
  header.ExportID = ExportIDToBytes("0123456789ABCDEF0123456789ABCDEF");
  header.PrevExportID = ExportIDToBytes("");
  header.CreatedUTC = TSystemTime{2024, 2, 4, 29, 13, 5, 9, 250};
  header.EmitentID = 12;
  header.FilialID = 3;
  header.ClientGUID = ParseGUID("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
  header.Tables.push_back(
      Table("CLIENTS", "Clients",
            {Field("ID", "", 1, 1, 22, true, 1), Field("NAME", "Name", 0, 0, 40, false, 0),
             Field("BORN", "", 2, 2, 8, false, 0), Field("PHOTO", "", 3, 3, 100, false, 0),
             Field("CODE", "", StorageTypeOf(TFieldType::CHAR), 4, 2, false, 3)}));
  header.Tables.push_back(Table("EMPTY_TABLE", "", {Field("X", "", 0, 0, 1, true, 0)}));
  header.TableCount = 2;
}

// The same file, byte by byte from the record tables.
std::string SampleBytes(uint64_t* firstDataOffset = nullptr) {
  // Sets the same values as FillSampleHeader, with the IDs given as the bytes expected in the
  // file.
  Testing::THandFileHeader file;
  file.MetaVersion = 7;
  file.MetaGUID = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                   0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  file.ExportID = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                   0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  uint16_t created[8] = {2024, 2, 4, 29, 13, 5, 9, 250};
  std::copy(created, created + 8, file.Created);
  file.EmitentID = 12;
  file.FilialID = 3;
  file.TableCount = 2;
  file.ClientGUID = {0xFF, 0x19, 0x96, 0x6F, 0x86, 0x8B, 0x11, 0xD0,
                     0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF};

  TBytes rows;
  rows.Append(Testing::RowBytes(0, TBytes()
                                       .U8(2)
                                       .U8(193)
                                       .U8(2)  // ID 1
                                       .U16(5)
                                       .Raw("Alice")   // NAME
                                       .F64(45000.25)  // BORN
                                       .U16(2)
                                       .U8(0xCA)
                                       .U8(0xFE)  // PHOTO
                                       .U16(2)
                                       .Raw("AB")));  // CODE
  rows.Append(Testing::RowBytes(2, TBytes()
                                       .U8(3)
                                       .U8(62)
                                       .U8(100)
                                       .U8(102)    // ID -1
                                       .U16(0)     // NAME NULL
                                       .F64(0.0)   // BORN NULL
                                       .U16(0)     // PHOTO NULL
                                       .U16(0)));  // CODE NULL
  // The header area is two 82-byte table headers and six 70-byte field headers, 584 bytes.
  // CLIENTS' rows start at 90 + 584 = 674, and EMPTY_TABLE starts where they end.
  uint64_t headerArea = 2 * 82 + 6 * 70;
  uint64_t data1 = 90 + headerArea;
  uint64_t data2 = data1 + rows.Size();
  if (firstDataOffset) *firstDataOffset = data1;

  TBytes bytes = file.Bytes();
  bytes.Append(Testing::TableHeaderBytes("CLIENTS", "Clients", data1, 5, 2));
  bytes.Append(Testing::FieldHeaderBytes("ID", "", 1, 1, 22, 1, 1));
  bytes.Append(Testing::FieldHeaderBytes("NAME", "Name", 0, 0, 40, 0, 0));
  bytes.Append(Testing::FieldHeaderBytes("BORN", "", 2, 2, 8, 0, 0));
  bytes.Append(Testing::FieldHeaderBytes("PHOTO", "", 3, 3, 100, 0, 0));
  bytes.Append(Testing::FieldHeaderBytes("CODE", "", 0, 4, 2, 0, 3));
  bytes.Append(Testing::TableHeaderBytes("EMPTY_TABLE", "", data2, 1, 0));
  bytes.Append(Testing::FieldHeaderBytes("X", "", 0, 0, 1, 1, 0));
  bytes.Append(rows);
  return bytes.Data();
}

void WriteSample(TTableWriter& writer) {
  FillSampleHeader(writer.FileHeader);
  writer.Open();
  writer.WriteFileHeader();
  writer.WriteTableHeaders();

  // The capacity covers the row header and the most bytes each of the five fields can take.
  TRowDataHandler row(3 + 22 + 2 + 40 + 2 + 8 + 2 + 100 + 2 + 2 + 2);
  writer.BeginTable(0);
  row.Reset();
  row.SetKind(0);
  row.WriteNumber(EncodeNumber(int64_t{1}));
  row.WriteText("Alice");
  row.WriteDateTime(45000.25);
  // The bytes passed include their length prefix: 2, 0 then two data bytes, matching U16(2) in
  // SampleBytes.
  uint8_t photo[] = {2, 0, 0xCA, 0xFE};
  row.WriteBytes(photo);
  row.WriteText("AB");
  writer.WriteRow(row);
  // The writer does not raise RowCount itself; each row is counted here.
  ++writer.FileHeader.Tables[0].RowCount;
  row.Reset();
  row.SetKind(2);
  row.WriteNumber(EncodeNumber("-1"));
  // Empty text, a zero date and absent bytes give the NULL encodings of the second expected row.
  row.WriteText("");
  row.WriteDateTime(0.0);
  row.WriteBytes(nullptr, 0);
  row.WriteText("");
  writer.WriteRow(row);
  ++writer.FileHeader.Tables[0].RowCount;
  writer.Flush();

  // Beginning EMPTY_TABLE with no rows sets its DataOffset to the end of CLIENTS' rows; its
  // counter stays 0, so its RowCount is not checked.
  writer.BeginTable(1);
  writer.Flush();
  // The second copy of the headers carries the final offsets and row counts over the first.
  writer.WriteTableHeaders();
  writer.Close();
}

TEST(TableWriter, WritesTheRecordsByteForByte) {
  Testing::TScratchFolder folder;
  TTableWriter writer(folder.File("sample.dat"));
  WriteSample(writer);
  EXPECT_EQ(ReadWholeFile(folder.File("sample.dat")), SampleBytes());
}

TEST(TableWriter, ReplacesALongerExistingFileWholly) {
  Testing::TScratchFolder folder;
  // A 100000-byte existing file is longer than the export; Open empties it, so no trailing bytes
  // survive.
  std::string path = folder.Write("sample.dat", std::string(100000, 'Z'));
  TTableWriter writer(path);
  WriteSample(writer);
  EXPECT_EQ(ReadWholeFile(path), SampleBytes());
}

// With no tables both header writes are empty, and the file is just the 90-byte header with
// default values.
TEST(TableWriter, FileWithoutTablesIsJustTheFileHeader) {
  Testing::TScratchFolder folder;
  TTableWriter writer(folder.File("empty.dat"));
  writer.Open();
  writer.WriteFileHeader();
  writer.WriteTableHeaders();
  writer.WriteTableHeaders();
  writer.Close();
  std::string bytes = ReadWholeFile(folder.File("empty.dat"));
  ASSERT_EQ(bytes.size(), 90u);
  EXPECT_EQ(bytes, Testing::THandFileHeader().Bytes().Data());
}

// Names of 40 and 32 characters are cut to 31 and terminated in their 32-byte slots.
TEST(TableWriter, NamesAreCutTo31Characters) {
  Testing::TScratchFolder folder;
  TTableWriter writer(folder.File("names.dat"));
  std::string longName(40, 'N');
  writer.FileHeader.Tables.push_back(
      Table(longName, std::string(32, 'A'), {Field(longName, longName, 0, 0, 1, 0, 0)}));
  writer.FileHeader.TableCount = 1;
  writer.Open();
  writer.WriteFileHeader();
  writer.WriteTableHeaders();
  writer.BeginTable(0);
  writer.WriteTableHeaders();
  writer.Close();
  std::string bytes = ReadWholeFile(folder.File("names.dat"));
  ASSERT_EQ(bytes.size(), 90u + 82 + 70);
  // The slots are the table name at 90, its alias at 122, and the field name and alias at 172 and
  // 204 in the first field header (90 + 82).
  EXPECT_EQ(bytes.substr(90, 32), std::string(31, 'N') + '\0');
  EXPECT_EQ(bytes.substr(122, 32), std::string(31, 'A') + '\0');
  EXPECT_EQ(bytes.substr(172, 32), std::string(31, 'N') + '\0');
  EXPECT_EQ(bytes.substr(204, 32), std::string(31, 'N') + '\0');
}

using Testing::Message;

// Writes one table with one text field of `fieldSize` and one row per value.
void WriteTextTable(TTableWriter& writer, std::string_view table, std::string_view alias,
                    std::string_view field, uint16_t fieldSize,
                    const std::vector<std::string>& values) {
  // Names go through AddTable and AddField, so they are encoded in the writer's code page.
  // FieldSize is set on the returned reference before any further AddField could move it.
  writer.AddTable(table, alias);
  writer.AddField(0, field, "").FieldSize = fieldSize;
  writer.Open();
  writer.WriteFileHeader();
  writer.WriteTableHeaders();
  writer.BeginTable(0);
  // Room for the row header, the 2-byte length and the field's bytes.
  TRowDataHandler row(kRowHeaderSize + 2 + fieldSize);
  for (const std::string& value : values) {
    row.Reset();
    writer.WriteText(row, 0, value);
    writer.WriteRow(row);
    ++writer.FileHeader.Tables[0].RowCount;
  }
  writer.Flush();
  writer.WriteTableHeaders();
  writer.Close();
}

TEST(TableWriter, NamesAndTextsAreStoredInTheCodePage) {
  Testing::TScratchFolder folder;
  std::string path = folder.File("cyrillic.dat");
  TTableWriter writer(path);
  // Ten characters fill a FieldSize of 10: the size counts bytes of the code
  // page, one per character.
  WriteTextTable(writer, "СЧЕТА", "Счета клиентов", "НАЗВАНИЕ", 10, {"Привет мир", "Ёж"});
  std::string bytes = ReadWholeFile(path);
  EXPECT_EQ(bytes.substr(90, 32), Testing::TBytes().Name("\xD1\xD7\xC5\xD2\xC0").Data());
  EXPECT_EQ(bytes.substr(122, 32),
            Testing::TBytes().Name("\xD1\xF7\xE5\xF2\xE0 \xEA\xEB\xE8\xE5\xED\xF2\xEE\xE2").Data());
  // The rows start after 90 + 82 + 70 bytes. Each length counts code-page bytes: 10 for the
  // ten-character value and 2 for the two-character one.
  EXPECT_EQ(
      bytes.substr(90 + 82 + 70),
      Testing::RowBytes(0, TBytes().U16(10).Raw("\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0")).Data() +
          Testing::RowBytes(0, TBytes().U16(2).Raw("\xA8\xE6")).Data());

  TAdvancedReader export_(path);
  TTableReader& table = export_.Table(0);
  // The reader's TableName gives the alias here, while the stored name comes from TableNames.
  EXPECT_EQ(table.TableName(), "Счета клиентов");
  EXPECT_EQ(export_.Reader().TableNames(0).Name, "СЧЕТА");
  EXPECT_EQ(table.FieldName(0), "НАЗВАНИЕ");
  EXPECT_EQ(table.FieldAsText(0), "Привет мир");
  table.SetRow(1);
  EXPECT_EQ(table.FieldAsText(0), "Ёж");
}

TEST(TableWriter, LongNamesAreCutAt31CharactersOfTheCodePage) {
  Testing::TScratchFolder folder;
  std::string path = folder.File("long.dat");
  std::string name;
  // Forty characters take 80 bytes in UTF-8 but 40 in the code page; the cut falls at 31 code-page
  // characters.
  for (int i = 0; i < 40; ++i) name += "Щ";
  TTableWriter writer(path);
  WriteTextTable(writer, name, "", name, 1, {});
  std::string bytes = ReadWholeFile(path);
  EXPECT_EQ(bytes.substr(90, 32), std::string(31, '\xD9') + '\0');
  TAdvancedReader export_(path);
  std::string cut;
  for (int i = 0; i < 31; ++i) cut += "Щ";
  EXPECT_EQ(export_.Table(0).TableName(), cut);
  EXPECT_EQ(export_.Table(0).FieldName(0), cut);
}

TEST(TableWriter, ATextTheCodePageCannotHoldIsRefusedNamingTableFieldAndValue) {
  Testing::TScratchFolder folder;
  std::string path = folder.File("refused.dat");
  {
    TTableWriter writer(path);
    // The second value fails after one row was written, so the message reports row 1, together
    // with the character's position and code point.
    EXPECT_EQ(Message([&] {
                WriteTextTable(writer, "JOBS", "", "STATE", 20, {"ok", "Готово ✓"});
              }),
              "Cannot write \"Готово ✓\" (export file \"" + path +
                  "\", table \"JOBS\", row 1, field \"STATE\") in code page windows-1251: its "
                  "character 8 \"✓\" (U+2713) is not in that code page");
  }
  // A new writer on the same path, started after the first has been destroyed.
  TTableWriter writer(path);
  // The refused table is never appended, so the next AddTable still creates table 0.
  EXPECT_EQ(Message([&] { writer.AddTable("JOBS ✓", ""); }),
            "Cannot write \"JOBS ✓\" (the name of table 0) in code page windows-1251: its "
            "character 6 \"✓\" (U+2713) is not in that code page");
  writer.AddTable("JOBS", "");
  // An alias error names the field by index and its table by the decoded stored name.
  EXPECT_NE(Message([&] {
              writer.AddField(0, "STATE", "Состояние ✓");
            }).find("(the alias of field 0 of table \"JOBS\")"),
            std::string::npos);
}

TEST(TableWriter, TheCodePageIsTheWritersParameter) {
  Testing::TScratchFolder folder;
  std::string path = folder.File("western.dat");
  // The code page is chosen per writer, and the reader must be given the same one to decode the
  // names and texts.
  TTableWriter writer(path, TCodePage("CP1252"));
  WriteTextTable(writer, "CAFÉ", "", "NAME", 10, {"Crème"});
  std::string bytes = ReadWholeFile(path);
  EXPECT_EQ(bytes.substr(90, 5), std::string("CAF\xC9\0", 5));
  // The five code-page bytes of the only value end the file.
  EXPECT_EQ(bytes.substr(bytes.size() - 5), "Cr\xE8me");
  TAdvancedReader export_(path, TCodePage("CP1252"));
  EXPECT_EQ(export_.Table(0).TableName(), "CAFÉ");
  EXPECT_EQ(export_.Table(0).FieldAsText(0), "Crème");
}

TEST(TableWriter, BuffersRowsAcrossTheWindowBoundary) {
  // Rows of 1003 bytes do not divide 128 KiB: the flush before an overflowing
  // row must keep every record whole and in order.
  Testing::TScratchFolder folder;
  // 131072 / 1003 leaves room for 130 whole rows (130390 bytes); the 131st would reach 131393, so
  // the buffer is flushed before it.
  TTableWriter writer(folder.File("many.dat"));
  writer.FileHeader.Tables.push_back(Table("T", "", {Field("S", "", 0, 0, 1000, 0, 0)}));
  writer.FileHeader.TableCount = 1;
  writer.Open();
  writer.WriteFileHeader();
  writer.WriteTableHeaders();
  writer.BeginTable(0);
  TRowDataHandler row(3 + 1002);
  TBytes expected;
  for (int i = 0; i < 300; ++i) {
    std::string text(1000, static_cast<char>('a' + i % 26));
    row.Reset();
    row.WriteText(text);
    writer.WriteRow(row);
    ++writer.FileHeader.Tables[0].RowCount;
    expected.Append(Testing::RowBytes(0, TBytes().U16(1000).Raw(text)));
  }
  writer.Flush();
  writer.WriteTableHeaders();
  writer.Close();
  std::string bytes = ReadWholeFile(folder.File("many.dat"));
  EXPECT_EQ(bytes.substr(90 + 82 + 70), expected.Data());
}

TEST(TableWriter, RecordsHeldElsewhereAreWrittenWithTheirKind) {
  // Alternating with WriteRow, across the buffer's boundary, every record
  // whole, in order and counted.
  Testing::TScratchFolder folder;
  TTableWriter writer(folder.File("records.dat"));
  writer.FileHeader.Tables.push_back(Table("T", "", {Field("S", "", 0, 0, 1000, 0, 0)}));
  writer.FileHeader.TableCount = 1;
  writer.Open();
  writer.WriteFileHeader();
  writer.WriteTableHeaders();
  writer.BeginTable(0);
  TRowDataHandler row(3 + 1002);
  TBytes expected;
  for (int i = 0; i < 300; ++i) {
    std::string text(1000, static_cast<char>('a' + i % 26));
    TBytes payload = TBytes().U16(1000).Raw(text);
    // Kinds cycle through 0, 1 and 2. Odd rows go through WriteRecord with a ready payload and
    // even rows through WriteRow; both must give the same record bytes.
    uint8_t kind = static_cast<uint8_t>(i % 3);
    if (i % 2) {
      writer.WriteRecord(kind, reinterpret_cast<const uint8_t*>(payload.Data().data()),
                         static_cast<uint16_t>(payload.Size()));
    } else {
      row.Reset();
      row.SetKind(kind);
      row.WriteText(text);
      writer.WriteRow(row);
    }
    ++writer.FileHeader.Tables[0].RowCount;
    expected.Append(Testing::RowBytes(kind, payload));
  }
  writer.Flush();
  writer.WriteTableHeaders();
  writer.Close();
  std::string bytes = ReadWholeFile(folder.File("records.dat"));
  EXPECT_EQ(bytes.substr(90 + 82 + 70), expected.Data());
}

TEST(TableWriter, MisuseIsRefusedWithAMessage) {
  Testing::TScratchFolder folder;
  {
    TTableWriter writer(folder.File("a.dat"));
    // The file is not open yet, so CheckOpen refuses the call.
    EXPECT_THROW(writer.WriteFileHeader(), Exception);  // not open
    writer.Open();
    // Open leaves the header area position at 0, which WriteTableHeaders takes to mean the file
    // header is missing.
    EXPECT_THROW(writer.WriteTableHeaders(), Exception);  // file header not written
  }
  {
    TTableWriter writer(folder.File("b.dat"));
    writer.FileHeader.Tables.push_back(Table("T", "", {}));
    writer.FileHeader.TableCount = 2;  // disagrees with the list
    writer.Open();
    // TableCount says 2 while one table is listed.
    EXPECT_THROW(writer.WriteFileHeader(), Exception);
  }
  {
    TTableWriter writer(folder.File("c.dat"));
    writer.FileHeader.Tables.push_back(Table("T", "", {Field("S", "", 0, 0, 10, 0, 0)}));
    writer.FileHeader.TableCount = 1;
    writer.Open();
    writer.WriteFileHeader();
    writer.WriteTableHeaders();
    // With one table, index 1 is out of range.
    EXPECT_THROW(writer.BeginTable(1), Exception);
    writer.BeginTable(0);
    TRowDataHandler row(3 + 12);
    row.WriteText("x");
    // The writer counts this row while RowCount stays 0, so the second WriteTableHeaders must
    // throw.
    writer.WriteRow(row);  // RowCount not counted by the caller
    writer.Flush();
    try {
      writer.WriteTableHeaders();
      ADD_FAILURE() << "a RowCount that disagrees with the rows written was accepted";
    } catch (const Exception& error) {
      EXPECT_NE(std::string(error.what()).find("RowCount 0 but 1 rows"), std::string::npos)
          << error.what();
    }
  }
}

TEST(TableWriter, UnwritableFileRaisesTheSystemErrorNamingIt) {
  // Open is expected to fail with an EOSError whose message includes the path.
  TTableWriter writer("/nonexistent-folder/x.dat");
  try {
    writer.Open();
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent-folder/x.dat"), std::string::npos);
  }
}

}  // namespace
}  // namespace Quillomar
