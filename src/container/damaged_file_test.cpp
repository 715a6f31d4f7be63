// Damaged and hostile export files: each must give an error that says what is
// wrong (naming the file where the reader words it), never a crash or a read
// outside the file.

#include <gtest/gtest.h>
#include <filesystem>
#include <functional>

#include "container/advreader.h"
#include "container/export_bytes_for_tests.h"
#include "container/export_walk_for_tests.h"
#include "platform/exception.h"
#include "platform/files.h"

namespace Quillomar {
namespace {

using Testing::TBytes;

// Two tables (number + text, and a date); offsets of interesting fields noted.
struct TValidFile {
  TBytes Bytes;
  // Table0 = 90 is where the first table header starts, right after the file header.
  size_t Table0 = 90;
  size_t Table1 = 0;
  size_t Rows0 = 0;
  size_t LastRow = 0;

  // The layout is: file header, table A's header and its two field headers, table B's header and
  // its field header, then A's three rows and B's one row. Table1 = 90 + 82 + 2 × 70 = 262 and
  // Rows0 = 262 + 82 + 70 = 414. LastRow, the offset of B's only row, is Rows0 plus the size of
  // A's rows.
  TValidFile() {
    Testing::THandFileHeader file;
    file.TableCount = 2;
    TBytes rows0;
    for (int r = 0; r < 3; ++r)
      rows0.Append(Testing::RowBytes(
          0, TBytes().U8(2).U8(193).U8(static_cast<uint8_t>(2 + r)).U16(3).Raw("abc")));
    TBytes rows1 = Testing::RowBytes(0, TBytes().F64(41640.5));
    Table1 = 90 + 82 + 2 * 70;
    Rows0 = Table1 + 82 + 70;
    LastRow = Rows0 + rows0.Size();
    Bytes = file.Bytes();
    Bytes.Append(Testing::TableHeaderBytes("A", "", Rows0, 2, 3));
    Bytes.Append(Testing::FieldHeaderBytes("N", "", 1, 1, 22, 1, 0));
    Bytes.Append(Testing::FieldHeaderBytes("S", "", 0, 0, 3, 0, 0));
    // Each table header points at its rows: A's at Rows0, and B's at LastRow, right after A's
    // three rows.
    Bytes.Append(Testing::TableHeaderBytes("B", "", LastRow, 1, 1));
    Bytes.Append(Testing::FieldHeaderBytes("D", "", 2, 2, 8, 0, 0));
    Bytes.Append(rows0).Append(rows1);
  }
};

// The table count sits in the file header, and the other three sit in a table header. The table
// count and field count share 72 because they lie in different headers.
constexpr size_t kTableCountAt = 72;
constexpr size_t kDataOffsetAt = 64;
constexpr size_t kFieldCountAt = 72;
constexpr size_t kRowCountAt = 74;

TEST(DamagedFile, TheValidBaseReads) {
  Testing::TScratchFolder folder;
  std::string path = folder.Write("valid.dat", TValidFile().Bytes.Data());
  EXPECT_EQ(Testing::WalkExport(path).find("2014-01-01 12:00:00") != std::string::npos, true);
}

TEST(DamagedFile, EachDamageIsNamed) {
  struct TCase {
    const char* Name;
    std::function<void(TValidFile&)> Damage;
    const char* Phrase;
    bool NamesFile = true;
    // Whether the reader's own past-the-end message leads, the file named after it.
    bool PastEnd = true;
  };
  // Each case damages an undamaged file in one place, and the phrase is the one the catching check
  // must give. The last two cases are caught by the row reader, whose messages name neither the
  // file nor carry the past-the-end prefix.
  const TCase cases[] = {
      {"cut inside the header",
       [](TValidFile& f) { f.Bytes = TBytes().Raw(f.Bytes.Data().substr(0, 60)); }, "too short",
       true, false},
      {"version 3", [](TValidFile& f) { f.Bytes.Patch(0, 3, 2); }, "format version 3", true, false},
      {"table count beyond the file", [](TValidFile& f) { f.Bytes.Patch(kTableCountAt, 65535, 2); },
       "lists 65535 tables"},
      {"table count one too many", [](TValidFile& f) { f.Bytes.Patch(kTableCountAt, 3, 2); },
       "table 2"},  // its header would be read from row bytes, and its counts fail
      {"field count beyond the file",
       [](TValidFile& f) { f.Bytes.Patch(f.Table0 + kFieldCountAt, 65535, 2); },
       "lists 65535 fields"},
      {"data offset beyond the file",
       [](TValidFile& f) { f.Bytes.Patch(f.Table0 + kDataOffsetAt, uint64_t{1} << 40, 8); },
       "beyond the end"},
      {"data offset far beyond",
       [](TValidFile& f) { f.Bytes.Patch(f.Table1 + kDataOffsetAt, UINT64_MAX, 8); },
       "beyond the end"},
      {"row count beyond the file",
       [](TValidFile& f) { f.Bytes.Patch(f.Table0 + kRowCountAt, 1000000, 8); },
       "claims 1000000 rows"},
      {"row count huge",
       [](TValidFile& f) { f.Bytes.Patch(f.Table0 + kRowCountAt, UINT64_MAX, 8); },
       "claims 18446744073709551615 rows"},
      {"rows run past the end", [](TValidFile& f) { f.Bytes.Patch(f.Table1 + kRowCountAt, 3, 8); },
       "row 1 of 3 starts at offset"},
      {"last payload past the end", [](TValidFile& f) { f.Bytes.Patch(f.LastRow + 1, 9, 2); },
       "declares 9 payload bytes"},
      {"file cut in the last row",
       [](TValidFile& f) { f.Bytes = TBytes().Raw(f.Bytes.Data().substr(0, f.Bytes.Size() - 1)); },
       "declares 8 payload bytes"},
      {"number longer than 21 bytes", [](TValidFile& f) { f.Bytes.Patch(f.Rows0 + 3, 30, 1); },
       "Указатель чтения ряда вышел за размер ряда", false, false},
      {"storage type 9", [](TValidFile& f) { f.Bytes.Patch(f.Table0 + 82 + 64, 9, 1); },
       "Неизвестный тип данных!", false, false},
  };
  Testing::TScratchFolder folder;
  for (const TCase& c : cases) {
    // A fresh file per case, so each kind of damage is applied alone.
    TValidFile file;
    c.Damage(file);
    // Every case writes to the same name, replacing the previous case's file.
    std::string path = folder.Write("damaged.dat", file.Bytes.Data());
    try {
      Testing::WalkExport(path);
      // Reaching this line means the damage went unnoticed.
      ADD_FAILURE() << c.Name << ": read without an error";
    } catch (const Exception& error) {
      std::string message = error.what();
      EXPECT_NE(message.find(c.Phrase), std::string::npos) << c.Name << ": " << message;
      if (c.NamesFile) {
        EXPECT_NE(message.find(path), std::string::npos) << c.Name << ": " << message;
      }
      if (c.PastEnd) {
        // The message must begin with this exact prefix, with the path in quotes.
        EXPECT_TRUE(message.starts_with(
            "TExportReader::GetData: attempt to read past end of file! Export file \"" + path +
            "\" is damaged: "))
            << c.Name << ": " << message;
      }
    }
  }
}

// One table with one number field whose length byte says 40, above 21, with all 40 bytes present.
// Only the length check can refuse it, and it must do so even in the last field.
TEST(DamagedFile, NumberLengthBeyond21InTheLastFieldIsRefused) {
  Testing::TScratchFolder folder;
  Testing::THandFileHeader file;
  file.TableCount = 1;
  TBytes bytes = file.Bytes();
  TBytes payload;
  payload.U8(40);
  for (int i = 0; i < 40; ++i) payload.U8(2);
  // The data offset 90 + 82 + 70 = 242 puts the row right after the single table and field header.
  bytes.Append(Testing::TableHeaderBytes("T", "", 90 + 82 + 70, 1, 1));
  bytes.Append(Testing::FieldHeaderBytes("N", "", 1, 1, 22, 0, 0));
  bytes.Append(Testing::RowBytes(0, payload));
  std::string path = folder.Write("n.dat", bytes.Data());
  TAdvancedReader export_(path);
  EXPECT_THROW(export_.Table(0).FieldAsText(0), Exception);
}

// Damaged inputs kept from fuzzing, one per kind of damage (the smallest
// found), with the phrase their error must carry: testdata/regressions/
// expected.txt. New crashing inputs go there too.
TEST(DamagedFile, RegressionInputsFailWithTheirErrors) {
  std::filesystem::path folder =
      std::filesystem::path(QM_SOURCE_DIR) / "src/container/testdata/regressions";
  std::string manifest = ReadWholeFile((folder / "expected.txt").string());
  size_t listed = 0;
  size_t start = 0;
  // Splits the manifest on newlines, where the last line needs none. Blank lines and lines
  // starting with # are skipped. Every other line is a file name, a tab, then the phrase.
  while (start < manifest.size()) {
    size_t end = manifest.find('\n', start);
    std::string line =
        manifest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? manifest.size() : end + 1;
    // A line without a tab stops this test through ASSERT.
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    std::string name = line.substr(0, tab);
    std::string phrase = line.substr(tab + 1);
    ++listed;
    try {
      Testing::WalkExport((folder / name).string(), 100000);
      ADD_FAILURE() << name << ": read without an error";
    } catch (const Exception& error) {
      EXPECT_NE(std::string(error.what()).find(phrase), std::string::npos)
          << name << ": " << error.what();
    }
  }
  // Counts the .dat files in the folder, so an input added without a manifest line makes the
  // counts differ.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files += entry.path().extension() == ".dat";
  EXPECT_EQ(files, listed) << "every input in " << folder << " needs a line in expected.txt";
}

}  // namespace
}  // namespace Quillomar
