/*
 * Exercises CompareExports through a fixture that writes both sides as export files into a scratch
 * folder, opens readers on them and returns the per-table record lists, keeping the per-table sort
 * notes in notes_. Results are flattened to (FirstIndex, SecondIndex, State) triples so that a
 * whole list can be checked at once, with -1 for the absent side. The cases cover pairing and
 * classifying rows, the byte order of text keys, long and irregular number keys, and sorting of
 * out-of-order sides both in memory and on disk. They also cover composite keys and the errors
 * raised for duplicate keys and for exports whose structure does not match.
 */
#include "compare/compare_exports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "compare/compare_test_support.h"
#include "exchange/messages/exchange_errors.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

using namespace Testing;

using TTriple = std::tuple<int32_t, int32_t, int>;

// Flattens the records in list order, so the expected vectors also fix the key order in which the
// walk emits records.
std::vector<TTriple> Triples(const TVisualRecordList& records) {
  std::vector<TTriple> triples;
  for (const TVisualRecord& record : records)
    triples.emplace_back(record.FirstIndex, record.SecondIndex, record.State);
  return triples;
}

class CompareExportsTest : public ::testing::Test {
 protected:
  // Each call rewrites first.exp and second.exp in the same folder, so one test can compare
  // several pairs in turn. notes_ is cleared first, so it only ever holds the notes of the latest
  // comparison.
  TComparisonResult Compare(const std::vector<TTestTable>& first,
                            const std::vector<TTestTable>& second,
                            const TCompareOptions& options = {}) {
    WriteTestExport(folder_ / "first.exp", first);
    WriteTestExport(folder_ / "second.exp", second);
    TAdvancedReader a(folder_ / "first.exp");
    TAdvancedReader b(folder_ / "second.exp");
    TComparisonResult result;
    notes_.clear();
    // EXPECT rather than ASSERT, because ASSERT_* cannot be used in a function that returns a
    // value. A false return is reported, and the result is still returned.
    EXPECT_TRUE(CompareExports(a, b, result, options, &notes_));
    return result;
  }

  // Turns a raised error into its message. EReplicationError gets a prefix so expectations can
  // tell which of the two kinds was raised, and "no error" means the comparison went through.
  std::string CompareError(const std::vector<TTestTable>& first,
                           const std::vector<TTestTable>& second) {
    try {
      Compare(first, second);
    } catch (const EReplicationError& error) {
      return std::string("EReplicationError: ") + error.what();
    } catch (const Exception& error) {
      return error.what();
    }
    return "no error";
  }

  TTestFolder folder_;
  std::vector<TCompareTableNote> notes_;
};

TEST_F(CompareExportsTest, PairsRowsByKeyAndClassifiesThem) {
  TTestTable first = IdNameTable("CLIENTS");
  first.Add({Num(1), Text("Ann")})
      .Add({Num(2), Text("Bob")})
      .Add({Num(3), Text("Cid")})
      .Add({Num(4), Text("Dan")})
      .Add({Num(5), Text("Eve")});
  TTestTable second = IdNameTable("CLIENTS");
  second.Add({Num(1), Text("Ann")})
      .Add({Num(2), Text("Rob")})
      .Add({Num(4), Text("Dan")})
      .Add({Num(5), Text("Eve")})
      .Add({Num(6), Text("Fay")});
  // Keys 1..5 are compared against 1, 2, 4, 5, 6. Key 2 pairs Bob with Rob and differs, key 3 is
  // only in the first and key 6 only in the second. The indexes are each row's stored position on
  // its own side.
  TComparisonResult result = Compare({first}, {second});
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(Triples(result[0]), (std::vector<TTriple>{
                                    {0, 0, TVisualRecord::EQUAL},
                                    {1, 1, TVisualRecord::DIFFERENT},
                                    {2, -1, TVisualRecord::ONLY_FIRST},
                                    {3, 2, TVisualRecord::EQUAL},
                                    {4, 3, TVisualRecord::EQUAL},
                                    {-1, 4, TVisualRecord::ONLY_SECOND},
                                }));
  // No record comes back selected; Checked is left for the caller to set.
  for (const TVisualRecord& record : result[0]) EXPECT_FALSE(record.Checked);
  // Both sides were written in ascending key order, so neither was sorted.
  EXPECT_FALSE(notes_[0].FirstSorted);
  EXPECT_FALSE(notes_[0].SecondSorted);
}

TEST_F(CompareExportsTest, EmptyFirstTableGivesOnlySecondRecords) {
  TTestTable first = IdNameTable("T");
  TTestTable second = IdNameTable("T");
  second.Add({Num(1), Text("a")}).Add({Num(2), Text("b")}).Add({Num(3), Text("c")});
  TTestTable empty = IdNameTable("EMPTY");
  // The EMPTY table on both sides still yields its own list, an empty one, so result keeps one
  // list per table.
  TComparisonResult result = Compare({first, empty}, {second, empty});
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(Triples(result[0]), (std::vector<TTriple>{{-1, 0, TVisualRecord::ONLY_SECOND},
                                                      {-1, 1, TVisualRecord::ONLY_SECOND},
                                                      {-1, 2, TVisualRecord::ONLY_SECOND}}));
  EXPECT_TRUE(result[1].empty());
}

TEST_F(CompareExportsTest, OneByteOfPayloadMakesADifference) {
  TTestTable first = IdNameTable("T");
  first.Add({Num(1), Text("abc")});
  TTestTable second = IdNameTable("T");
  second.Add({Num(1), Text("abd")});
  EXPECT_EQ(Triples(Compare({first}, {second})[0]),
            (std::vector<TTriple>{{0, 0, TVisualRecord::DIFFERENT}}));
  // The row kind is not part of the row's data.
  TTestTable kinds = IdNameTable("T");
  // Same key and same value as in first; only the row kind changes, from the default insert to
  // update.
  kinds.Add({Num(1), Text("abc")}, kRowUpdate);
  EXPECT_EQ(Triples(Compare({first}, {kinds})[0]),
            (std::vector<TTriple>{{0, 0, TVisualRecord::EQUAL}}));
}

TEST_F(CompareExportsTest, AKeyThatIsAPrefixOfAnotherSortsFirst) {
  // Each key is a prefix of the next; bytes above 0x7F sort as unsigned.
  std::vector<std::string> keys = {"", "AB", "AB\x01", "ABC", "ABC\x80", "AB\xFF"};
  TTestTable both{"CODES", {Field("CODE", kStorageText, true), Field("N", kStorageNumber)}, {}};
  for (size_t i = 0; i < keys.size(); ++i) both.Add({Text(keys[i]), Num(int64_t(i))});
  TComparisonResult result = Compare({both}, {both});
  std::vector<TTriple> expected;
  for (int32_t i = 0; i < int32_t(keys.size()); ++i)
    expected.emplace_back(i, i, TVisualRecord::EQUAL);
  EXPECT_EQ(Triples(result[0]), expected);
  // Given in this order, the first side is recognised as already ascending and is not sorted.
  EXPECT_FALSE(notes_[0].FirstSorted);

  // Only on one side each: the shorter key comes first whichever side holds it.
  TTestTable shortKey{"CODES", both.Fields, {}};
  shortKey.Add({Text("AB"), Num(1)});
  TTestTable longKey{"CODES", both.Fields, {}};
  longKey.Add({Text("ABC"), Num(1)});
  EXPECT_EQ(Triples(Compare({shortKey}, {longKey})[0]),
            (std::vector<TTriple>{{0, -1, TVisualRecord::ONLY_FIRST},
                                  {-1, 0, TVisualRecord::ONLY_SECOND}}));
  // With the sides swapped, ABC is now only in the first and AB only in the second, and the AB
  // record still leads.
  EXPECT_EQ(Triples(Compare({longKey}, {shortKey})[0]),
            (std::vector<TTriple>{{-1, 0, TVisualRecord::ONLY_SECOND},
                                  {0, -1, TVisualRecord::ONLY_FIRST}}));
}

TEST_F(CompareExportsTest, EighteenDigitNumberKeysThatDifferInTheLastDigitDoNotPair) {
  TTestTable first = IdNameTable("T");
  // Num takes decimal text, so all 18 digits reach EncodeNumber exactly. The two keys differ only
  // in the last digit and must not pair.
  first.Add({Num("123456789012345678"), Text("x")});
  TTestTable second = IdNameTable("T");
  second.Add({Num("123456789012345679"), Text("x")});
  EXPECT_EQ(Triples(Compare({first}, {second})[0]),
            (std::vector<TTriple>{{0, -1, TVisualRecord::ONLY_FIRST},
                                  {-1, 0, TVisualRecord::ONLY_SECOND}}));
  TTestTable negative = IdNameTable("T");
  // -...679 is below -...678, so these two rows are already ascending and are paired without
  // sorting.
  negative.Add({Num("-123456789012345679"), Text("x")})
      .Add({Num("-123456789012345678"), Text("x")});
  EXPECT_EQ(Triples(Compare({negative}, {negative})[0]),
            (std::vector<TTriple>{{0, 0, TVisualRecord::EQUAL}, {1, 1, TVisualRecord::EQUAL}}));
  EXPECT_FALSE(notes_[0].FirstSorted);
}

TEST_F(CompareExportsTest, ANumberNotInOraclesFormPairsWithTheSameNumber) {
  // 1 with a trailing zero digit byte, and -1 without its terminator.
  TTestTable first = IdNameTable("T");
  // NumBytes stores these bytes unchanged, without EncodeNumber, so the keys are in a form Num
  // never writes. They still pair with Num(-1) and Num(1) on the second side.
  first.Add({NumBytes({3, 0x3E, 100, 102}), Text("minus one")})
      .Add({NumBytes({3, 0xC1, 2, 1}), Text("one")});
  TTestTable second = IdNameTable("T");
  second.Add({Num(-1), Text("minus one")}).Add({Num(1), Text("one")});
  TComparisonResult result = Compare({first}, {second});
  // Equal keys, but the stored bytes differ, and rows are copied as stored.
  EXPECT_EQ(Triples(result[0]),
            (std::vector<TTriple>{{0, 0, TVisualRecord::EQUAL}, {1, 1, TVisualRecord::DIFFERENT}}));
}

TEST_F(CompareExportsTest, RowsOutOfOrderAreSortedBeforeTheWalk) {
  TTestTable shuffled = IdNameTable("T");
  // Stored keys are 3, 1, 2 at rows 0, 1, 2. After sorting, the walk visits row 1, then row 2,
  // then row 0, and the records keep those stored indexes. Key 2 holds "B" here but "b" in
  // ordered, so that pair differs.
  shuffled.Add({Num(3), Text("c")}).Add({Num(1), Text("a")}).Add({Num(2), Text("B")});
  TTestTable ordered = IdNameTable("T");
  ordered.Add({Num(1), Text("a")}).Add({Num(2), Text("b")}).Add({Num(4), Text("d")});
  TComparisonResult result = Compare({shuffled}, {ordered});
  EXPECT_EQ(Triples(result[0]), (std::vector<TTriple>{{1, 0, TVisualRecord::EQUAL},
                                                      {2, 1, TVisualRecord::DIFFERENT},
                                                      {0, -1, TVisualRecord::ONLY_FIRST},
                                                      {-1, 2, TVisualRecord::ONLY_SECOND}}));
  EXPECT_TRUE(notes_[0].FirstSorted);
  EXPECT_FALSE(notes_[0].SecondSorted);

  // Both sides, found one after the other.
  result = Compare({shuffled}, {shuffled});
  EXPECT_EQ(Triples(result[0]), (std::vector<TTriple>{{1, 1, TVisualRecord::EQUAL},
                                                      {2, 2, TVisualRecord::EQUAL},
                                                      {0, 0, TVisualRecord::EQUAL}}));
  EXPECT_TRUE(notes_[0].FirstSorted);
  EXPECT_TRUE(notes_[0].SecondSorted);
}

TEST_F(CompareExportsTest, TablesTooBigForMemoryAreSortedOnDisk) {
  const int kRows = 3000;
  std::vector<int> ids(kRows);
  // The ids are the even numbers 0..5998, shuffled with a fixed seed so the run is repeatable.
  for (int i = 0; i < kRows; ++i) ids[i] = i * 2;
  std::mt19937 random(7);
  std::shuffle(ids.begin(), ids.end(), random);
  TTestTable shuffled = IdNameTable("T");
  for (int id : ids) shuffled.Add({Num(id), Text("row " + std::to_string(id))});
  TTestTable ordered = IdNameTable("T");
  for (int i = 0; i < kRows; ++i)
    ordered.Add({Num(i * 2 + (i % 100 == 0)), Text("row " + std::to_string(i * 2))});
  TCompareOptions small;
  // A 4096-byte run budget and a fan-in of 3 are far below what 3000 rows need, so the sort cannot
  // finish within one run.
  small.SortRunBytes = 4096;
  small.SortFanIn = 3;
  TComparisonResult result = Compare({shuffled}, {ordered}, small);
  ASSERT_TRUE(notes_[0].FirstSorted);
  // Maps each id to its stored row on the shuffled side; -1 stays for ids that side lacks.
  std::vector<int32_t> rowOfId(kRows * 2 + 2, -1);
  for (int i = 0; i < kRows; ++i) rowOfId[ids[i]] = i;
  std::vector<TTriple> expected;
  for (int i = 0; i < kRows; ++i) {
    // The even id is one smaller than the odd one, so its ONLY_FIRST record precedes the
    // ONLY_SECOND record.
    if (i % 100 == 0) {
      expected.emplace_back(rowOfId[i * 2], -1, TVisualRecord::ONLY_FIRST);
      expected.emplace_back(-1, i, TVisualRecord::ONLY_SECOND);
    } else {
      expected.emplace_back(rowOfId[i * 2], i, TVisualRecord::EQUAL);
    }
  }
  EXPECT_EQ(Triples(result[0]), expected);
}

TEST_F(CompareExportsTest, CompositeKeysCompareFieldByField) {
  TTestTable table{"PAIRS",
                   {Field("A", kStorageText, true), Field("B", kStorageNumber, true),
                    Field("C", kStorageDateTime, true), Field("V", kStorageText)},
                   {}};
  // Ascending: the first field decides, zero bytes and a prefix included.
  table.Add({Text("a"), Num(5), Date(1), Text("1")})
      .Add({Text("a"), Num(6), Date(-2), Text("2")})
      .Add({Text("a"), Num(6), Date(0), Text("3")})
      .Add({Text("a"), Num(6), Date(0.5), Text("4")})
      .Add({Text(std::string("a\0", 2)), Num(-7), Date(0), Text("5")})
      .Add({Text(std::string("a\0\x01", 3)), Num(-7), Date(0), Text("6")})
      .Add({Text("a\x01"), Num(-9), Date(0), Text("7")})
      .Add({Text("b"), Num(-100), Date(-5), Text("8")});
  // Ordering is field by field: "a" is a prefix of "a\0" and sorts first even though its B values
  // 5 and 6 exceed the -7 that follows. Within A="a", B=6, the dates -2, 0 and 0.5 ascend. The
  // explicit lengths given to std::string keep zero bytes that a literal alone would cut off.
  TComparisonResult result = Compare({table}, {table});
  EXPECT_FALSE(notes_[0].FirstSorted);
  std::vector<TTriple> expected;
  for (int32_t i = 0; i < 8; ++i) expected.emplace_back(i, i, TVisualRecord::EQUAL);
  EXPECT_EQ(Triples(result[0]), expected);
}

TEST_F(CompareExportsTest, DuplicateKeysAreAnErrorNamingTheTableAndTheKey) {
  TTestTable adjacent = IdNameTable("CLIENTS");
  // Rows 1 and 2 share the 18-digit key and sit next to each other in stored order.
  adjacent.Add({Num(1), Text("a")}).Add({Num("123456789012345678"), Text("b")});
  adjacent.Add({Num("123456789012345678"), Text("c")});
  // This table has no rows; the first export is only there so that the second can be compared.
  TTestTable ordered = IdNameTable("CLIENTS");
  std::string path = folder_ / "second.exp";
  EXPECT_EQ(CompareError({ordered}, {adjacent}),
            "Rows 1 and 2 of table \"CLIENTS\" of export file \"" + path +
                "\" have the same key ID=123456789012345678: a table cannot be compared with a "
                "key that is not unique");
  TTestTable apart = IdNameTable("CLIENTS");
  // Keys 5, 1, 5 are out of order, so this side is sorted, yet the message still names the stored
  // rows 0 and 2.
  apart.Add({Num(5), Text("a")}).Add({Num(1), Text("b")}).Add({Num(5), Text("c")});
  EXPECT_EQ(CompareError({ordered}, {apart}),
            "Rows 0 and 2 of table \"CLIENTS\" of export file \"" + path +
                "\" have the same key ID=5: a table cannot be compared with a key that is not "
                "unique");
}

TEST_F(CompareExportsTest, StructureChecksNameWhatDiffers) {
  TTestTable base = IdNameTable("T");
  // Copies base and applies one change, so each case differs from the first export in exactly one
  // way.
  auto with = [&](auto change) {
    TTestTable table = base;
    change(table);
    return table;
  };
  std::string a = folder_ / "first.exp";
  std::string b = folder_ / "second.exp";
  struct TCase {
    std::vector<TTestTable> second;
    std::string message;
  };
  // The second export's table count, table name, field name, field type, field count, key
  // presence, key field count and key fields are each changed in turn.
  std::vector<TCase> cases = {
      {{base, base},
       "EReplicationError: The exports \"" + a + "\" and \"" + b +
           "\" cannot be compared: the first has 1 tables, the second 2"},
      {{with([](TTestTable& t) { t.Name = "U"; })},
       "EReplicationError: Table 0 is \"T\" in \"" + a + "\" but \"U\" in \"" + b + "\""},
      {{with([](TTestTable& t) { SetStoredName(t.Fields[1].FieldName, "TITLE"); })},
       "EReplicationError: Field 1 of table 0 \"T\" is \"NAME\" (STRING) in \"" + a +
           "\" but \"TITLE\" (STRING) in \"" + b + "\""},
      {{with([](TTestTable& t) { t.Fields[1].StorageType = kStorageBinary; })},
       "EReplicationError: Field 1 of table 0 \"T\" is \"NAME\" (STRING) in \"" + a +
           "\" but \"NAME\" (RAW) in \"" + b + "\""},
      {{with([](TTestTable& t) { t.Fields.push_back(Field("MORE", kStorageText)); })},
       "EReplicationError: The table 0 \"T\" has 2 fields in \"" + a + "\" but 3 in \"" + b + "\""},
      {{with([](TTestTable& t) { t.Fields[0].IsKey = 0; })},
       "EReplicationError: The table 0 \"T\" has no primary key in \"" + b +
           "\": its rows cannot be paired"},
      {{with([](TTestTable& t) { t.Fields[1].IsKey = 1; })},
       "EReplicationError: The table 0 \"T\" has 1 key fields in \"" + a + "\" but 2 in \"" + b +
           "\""},
      {{with([](TTestTable& t) {
         // The number of key fields stays the same, but the key moves from ID to NAME.
         t.Fields[0].IsKey = 0;
         t.Fields[1].IsKey = 1;
       })},
       "EReplicationError: The key of table 0 \"T\" is (ID) in \"" + a + "\" but (NAME) in \"" + b +
           "\""},
  };
  // Every case uses the unchanged base as the first export.
  for (const TCase& c : cases) EXPECT_EQ(CompareError({base}, c.second), c.message);
  // CHAR is stored and read as text.
  TTestTable asChar = with([](TTestTable& t) { t.Fields[1].StorageType = kStorageChar; });
  // A CHAR field where the first export has STRING is accepted and yields one table.
  EXPECT_EQ(Compare({base}, {asChar}).size(), 1u);
}

}  // namespace
}  // namespace Quillomar
