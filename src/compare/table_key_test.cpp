/*
 * Checks that encoded table keys order rows as their values do, and that TRowsSorted sorts a table
 * by key through spilled runs and merge passes. Each key test writes a one-field table with
 * WriteTestExport into a test folder, reopens it, and encodes every row's key with Keys;
 * CompareKeys then decides order and equality. Number cases cover signs, magnitudes, non-canonical
 * stored bytes and a damaged digit, and date cases cover negative values and -0. The sort tests
 * check the output order, each output payload against the stored row, and the error raised on a
 * duplicate key.
 */
#include "compare/table_key.h"

#include <gtest/gtest.h>

#include <random>

#include "compare/compare_test_support.h"
#include "compare/keyed_rows.h"
#include "platform/exception.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

using namespace Testing;

// Encoded keys of every row of table 0 of a file.
std::vector<std::string> Keys(const std::string& path) {
  TAdvancedReader reader(path);
  TTableReader& table = reader.Table(0);
  // The key is built once from the table's key fields; the path is kept for error messages, as the
  // damaged-number test shows.
  TTableKey key(table, path);
  std::vector<std::string> keys;
  for (uint64_t row = 0; row < table.RowCount(); ++row) {
    // Encode reads the current row, so each row is selected first; emplace_back gives a fresh
    // string for each row's bytes.
    table.SetRow(row);
    key.Encode(table, keys.emplace_back());
  }
  return keys;
}

// Every pair is compared, not only neighbours, so each key must sort below every later one and
// equal only itself.
TEST(TableKeyTest, NumberBytesSortInNumericOrderNegativesIncluded) {
  // Ascending values. The ones ending in .01 have 20 base-100 digits and
  // fill a NUMBER, so the negative one has no terminator; each has the
  // bytes of its neighbour without .01 as a prefix.
  std::vector<std::string> ascending = {
      "-9.9999999999999999999999999999999999999E125",
      "-12345678901234567890123456789012345678.01",
      "-12345678901234567890123456789012345678",
      "-1234567890123456789012345678901234567",
      "-100000000000000000001",
      "-100000000000000000000",
      "-123456789012345679",
      "-123456789012345678",
      "-1.52",
      "-1.5",
      "-1.0000000000000000000000000000000000001",
      "-1",
      "-0.99",
      "-1E-130",
      "0",
      "1E-130",
      "0.99",
      "1",
      "1.0000000000000000000000000000000000001",
      "1.5",
      "1.52",
      "123456789012345678",
      "123456789012345679",
      "100000000000000000000",
      "1234567890123456789012345678901234567",
      "12345678901234567890123456789012345678",
      "12345678901234567890123456789012345678.01",
      "9.9999999999999999999999999999999999999E125",
  };
  // The longest negative value is checked directly: its length byte says 21 and its last byte is a
  // digit rather than the 102 that ends -1 in the next test, yet its key must still sort below its
  // prefix neighbour.
  TOraNumber full = EncodeNumber("-12345678901234567890123456789012345678.01");
  EXPECT_EQ(full[0], 21);
  EXPECT_NE(full[21], 102);
  TTestTable table{"N", {Field("ID", kStorageNumber, true)}, {}};
  for (const std::string& value : ascending) table.Add({Num(value)});
  TTestFolder folder;
  WriteTestExport(folder / "n.exp", {table});
  std::vector<std::string> keys = Keys(folder / "n.exp");
  for (size_t i = 0; i < keys.size(); ++i)
    for (size_t j = 0; j < keys.size(); ++j) {
      int order = CompareKeys(keys[i], keys[j]);
      // The index order is the value order, so key order must match it for both i < j and i > j.
      EXPECT_EQ(order < 0, i < j) << ascending[i] << " vs " << ascending[j];
      EXPECT_EQ(order == 0, i == j) << ascending[i] << " vs " << ascending[j];
    }
}

TEST(TableKeyTest, NumbersOutOfOraclesFormBecomeTheirCanonicalBytes) {
  TTestTable table{"N", {Field("ID", kStorageNumber, true)}, {}};
  // Each malformed stored form is paired with the well-formed value built by Num.
  table
      .Add({NumBytes({3, 0xC1, 2, 1})})           // 1 with a trailing zero digit
      .Add({NumBytes({3, 0xC2, 1, 2})})           // 1 with a leading zero digit
      .Add({NumBytes({2, 0x3E, 100})})            // -1 without its terminator
      .Add({NumBytes({4, 0x3E, 100, 101, 102})})  // -1 with a trailing zero digit
      .Add({Num(1)})
      .Add({Num(-1)});
  TTestFolder folder;
  WriteTestExport(folder / "n.exp", {table});
  std::vector<std::string> keys = Keys(folder / "n.exp");
  // Rows 0 and 1 must give the key of row 4 (1), rows 2 and 3 the key of row 5 (-1), so equal
  // values compare equal whatever bytes the export holds.
  EXPECT_EQ(keys[0], keys[4]);
  EXPECT_EQ(keys[1], keys[4]);
  EXPECT_EQ(keys[2], keys[5]);
  EXPECT_EQ(keys[3], keys[5]);
}

TEST(TableKeyTest, DamagedNumberKeysAreRefusedNamingTheRow) {
  TTestTable table{"N", {Field("ID", kStorageNumber, true)}, {}};
  // Row 1 holds a digit byte of 0xEE, which key encoding must refuse.
  table.Add({Num(1)}).Add({NumBytes({2, 0xC1, 0xEE})});
  TTestFolder folder;
  std::string path = folder / "n.exp";
  WriteTestExport(path, {table});
  try {
    Keys(path);
    FAIL() << "a digit byte of 0xEE was accepted";
  } catch (const Exception& error) {
    // rfind from position 0 returning 0 checks that the message starts with the text, which names
    // row 1 and the key field; the reason that follows is left open.
    EXPECT_EQ(std::string(error.what())
                  .rfind("The key field \"ID\" of row 1 of table \"N\" of "
                         "export file \"" +
                             path + "\" cannot be compared: ",
                         0),
              0u)
        << error.what();
  }
}

TEST(TableKeyTest, DateKeysSortByValue) {
  // Negative serials, fractions as small as 1e-9 and differences of a millionth of a day must all
  // keep their order.
  std::vector<double> ascending = {-700000.25, -1.5, -0.5, 0, 1e-9, 0.5, 45000, 45000.000001};
  TTestTable table{"D", {Field("AT", kStorageDateTime, true)}, {}};
  for (double value : ascending) table.Add({Date(value)});
  // -0.0 is added last and must encode exactly like 0, which stands at index 3.
  table.Add({Date(-0.0)});
  TTestFolder folder;
  WriteTestExport(folder / "d.exp", {table});
  std::vector<std::string> keys = Keys(folder / "d.exp");
  // Only neighbours are compared here, unlike the number test.
  for (size_t i = 0; i + 1 < ascending.size(); ++i) EXPECT_LT(CompareKeys(keys[i], keys[i + 1]), 0);
  EXPECT_EQ(keys[3], keys.back());
}

TEST(RowsSortedTest, SpillsRunsAndMergesThemInSeveralPasses) {
  const int kRows = 2000;
  std::vector<int> ids(kRows);
  for (int i = 0; i < kRows; ++i) ids[i] = i;
  std::mt19937 random(11);
  std::shuffle(ids.begin(), ids.end(), random);
  TTestTable table = IdNameTable("T");
  for (int id : ids) table.Add({Num(id), Text(std::string(id % 50, 'x'))});
  TTestFolder folder;
  std::string path = folder / "t.exp";
  WriteTestExport(path, {table});
  TAdvancedReader reader(path);
  TTableKey key(reader.Table(0), path);
  // With the limits 2048 and 4, the 2000 shuffled rows must spill more than 16 runs and take at
  // least two merge passes, so multi-pass merging is exercised.
  TRowsSorted rows(reader.Table(0), key, 2048, 4);
  EXPECT_GT(rows.SpilledRuns(), 16u);
  EXPECT_GE(rows.MergePasses(), 2u);
  // A separate reader supplies the stored bytes, so moving its current row leaves the table the
  // sort was built on alone.
  TAdvancedReader stored(path);
  for (int i = 0; i < kRows; ++i) {
    ASSERT_TRUE(rows.Next());
    // Index is the row's place in the table; ids maps it to its ID, which must come out as 0, 1, 2
    // and so on.
    ASSERT_EQ(ids[rows.Index()], i);
    std::string payload(reinterpret_cast<const char*>(rows.Payload()), rows.PayloadLength());
    TTableReader& table = stored.Table(0);
    ASSERT_EQ(payload, std::string(reinterpret_cast<const char*>(table.RowData(rows.Index())),
                                   table.RowLength(rows.Index())));
  }
  // Once every row is given, Next reports the end.
  EXPECT_FALSE(rows.Next());
}

TEST(RowsSortedTest, DuplicateKeysInDifferentRunsAreFound) {
  TTestTable table = IdNameTable("T");
  // IDs run from 499 down to 0, so row 249 holds ID 250; row 500 repeats it, and the descending
  // order puts the two in different spilled runs.
  for (int i = 0; i < 500; ++i) table.Add({Num(499 - i), Text("row")});
  table.Add({Num(250), Text("again")});
  TTestFolder folder;
  std::string path = folder / "t.exp";
  WriteTestExport(path, {table});
  TAdvancedReader reader(path);
  TTableKey key(reader.Table(0), path);
  try {
    // The duplicate may be found while the runs are built or while they are merged, so both
    // construction and the draining loop sit inside the try.
    TRowsSorted rows(reader.Table(0), key, 1024, 4);
    EXPECT_GT(rows.SpilledRuns(), 4u);
    while (rows.Next()) {
    }
    FAIL() << "the duplicate key was not found";
  } catch (const Exception& error) {
    // The message names both rows, the lower first, and the key as field=value.
    EXPECT_EQ(std::string(error.what()),
              "Rows 249 and 500 of table \"T\" of export file \"" + path +
                  "\" have the same key ID=250: a table cannot be compared with a key that is not "
                  "unique");
  }
}

}  // namespace
}  // namespace Quillomar
