/*
 * Writes two small exports into a test folder, compares them with CompareExports, runs MakeDiff
 * and reads the produced file back. The fixture pins the wall clock through a fake environment and
 * takes its profile, descriptor and ids from TTestClient. The tests cover the row kinds and copied
 * payloads, header and field copying, the selectedOnly switch, the 300-table limit, a server's
 * choice of home directory, and refusals that must leave no output file.
 */
#include "compare/diffmaker.h"

#include <gtest/gtest.h>

#include "compare/compare_exports.h"
#include "compare/compare_test_support.h"
#include "platform/fake_env.h"
#include "platform/guid.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

using namespace Testing;

constexpr const char* kMetaGUID = TTestClient::kMetaGUID;
constexpr const char* kClientGUID = TTestClient::kClientGUID;
constexpr const char* kExportID = TTestClient::kExportID;
constexpr const char* kPrevExportID = TTestClient::kPrevExportID;

struct TStoredRow {
  uint8_t Kind;
  std::string Payload;
  bool operator==(const TStoredRow&) const = default;
};

// Gives each row's stored kind and raw payload bytes, so the diff can be compared byte for byte
// with its sources.
std::vector<TStoredRow> StoredRows(TAdvancedReader& reader, size_t table) {
  std::vector<TStoredRow> rows;
  TTableReader& rowsOf = reader.Table(table);
  for (uint64_t r = 0; r < rowsOf.RowCount(); ++r) {
    rowsOf.SetRow(r);
    rows.push_back(
        {rowsOf.Row()->Kind(), std::string(reinterpret_cast<const char*>(rowsOf.Row()->Payload()),
                                           rowsOf.Row()->PayloadLength())});
  }
  return rows;
}

class DiffMakerTest : public ::testing::Test {
 protected:
  // A fixed clock lets the header's CreatedUTC be compared with an exact text.
  DiffMakerTest() : guard_(env_) { env_.SetWallMicros(1'700'000'000'123'000); }

  // Rewrites both export files, reopens the readers and recomputes result_; sites default to the
  // test client's.
  void Write(const std::vector<TTestTable>& first, const std::vector<TTestTable>& second,
             const TTestSite& firstSite = {}, const TTestSite& secondSite = {}) {
    WriteTestExport(folder_ / "first.exp", first, firstSite);
    WriteTestExport(folder_ / "second.exp", second, secondSite);
    first_ = std::make_unique<TAdvancedReader>(folder_ / "first.exp");
    second_ = std::make_unique<TAdvancedReader>(folder_ / "second.exp");
    result_.clear();
    CompareExports(*first_, *second_, result_);
  }

  void MakeDiff(bool selectedOnly = true) {
    TDiffMaker maker(profile_);
    // TDiffMaker takes the second export before the first.
    maker.MakeDiff(descriptor_, result_, selectedOnly, *second_, *first_);
  }

  // Returns the thrown message, or "no error" when MakeDiff succeeds.
  std::string MakeDiffError(bool selectedOnly = true) {
    try {
      MakeDiff(selectedOnly);
    } catch (const Exception& error) {
      return error.what();
    }
    return "no error";
  }

  std::string OutputPath() {
    // Computed here without TDiffMaker::OutputPath, so the expected location is checked
    // independently.
    return JoinPath(MergeHomeDir(profile_, descriptor_).WorkFolder(), descriptor_.DataFileName());
  }

  void CheckAll() {
    for (TVisualRecordList& records : result_)
      for (TVisualRecord& record : records) record.Checked = record.IsDifference();
  }

  TTestClient client_;
  const TTestFolder& folder_ = client_.Folder;
  TProfile& profile_ = client_.Profile;
  TExportFile& descriptor_ = client_.Descriptor;
  TFakeEnv env_;
  TEnvOverride guard_;
  std::unique_ptr<TAdvancedReader> first_;
  std::unique_ptr<TAdvancedReader> second_;
  TComparisonResult result_;
};

TEST_F(DiffMakerTest, WritesTheChosenRowsAsStoredWithTheirNewKinds) {
  TTestTable first = IdNameTable("CLIENTS");
  // The stored kinds kRowSkip and kRowDelete in the first export show that the diff ignores the
  // source's kinds.
  first.Add({Num(1), Text("Ann")})
      .Add({Num(2), Text("Bob")}, kRowSkip)
      .Add({Num(3), Text("Cid")}, kRowDelete)
      .Add({Num(4), Text("Dan")});
  TTestTable second = IdNameTable("CLIENTS");
  second.Add({Num(1), Text("Ann")})
      .Add({Num(2), Text("Rob")})
      .Add({Num(4), Text("Dave")})
      .Add({Num(6), Text("Fay")}, kRowUpdate);
  TTestTable same = IdNameTable("SAME");
  same.Add({Num(1), Text("x")});
  Write({first, same}, {second, same});
  CheckAll();
  result_[0][3].Checked = false;  // ID 4, different: left out
  // Of CLIENTS, ID 1 is equal and ID 4 is unchecked, so only IDs 2, 3 and 6 should be written.
  MakeDiff();

  TAdvancedReader diff(OutputPath());
  const TFileHeader& header = diff.Reader().FileHeader();
  EXPECT_EQ(header.Version, 2);
  EXPECT_EQ(header.MetaVersion, 4);
  EXPECT_EQ(GUIDToText(header.MetaGUID), kMetaGUID);
  EXPECT_EQ(ExportIDFromBytes(header.ExportID), kExportID);
  EXPECT_EQ(ExportIDFromBytes(header.PrevExportID), kPrevExportID);
  EXPECT_EQ(SystemTimeText(header.CreatedUTC), "2023-11-14 22:13:20.123");
  EXPECT_EQ(header.EmitentID, 7);
  EXPECT_EQ(header.FilialID, 3);
  EXPECT_EQ(GUIDToText(header.ClientGUID), kClientGUID);
  ASSERT_EQ(header.TableCount, 2);
  for (size_t t = 0; t < 2; ++t) {
    const TTableHeader& source = first_->Reader().FileHeader().Tables[t];
    const TTableHeader& copy = header.Tables[t];
    EXPECT_EQ(StoredName(copy.TableName), StoredName(source.TableName));
    ASSERT_EQ(copy.Fields.size(), source.Fields.size());
    for (size_t f = 0; f < copy.Fields.size(); ++f)
      EXPECT_EQ(0, std::memcmp(static_cast<const TFieldHeaderStore*>(&copy.Fields[f]),
                               static_cast<const TFieldHeaderStore*>(&source.Fields[f]),
                               sizeof(TFieldHeaderStore)));
  }
  std::vector<TStoredRow> a = StoredRows(*first_, 0);
  std::vector<TStoredRow> b = StoredRows(*second_, 0);
  EXPECT_EQ(StoredRows(diff, 0), (std::vector<TStoredRow>{
                                     {kRowUpdate, a[1].Payload},  // ID 2 differs
                                     {kRowInsert, a[2].Payload},  // ID 3 only in the first
                                     {kRowDelete, b[3].Payload},  // ID 6 only in the second
                                 }));
  // SAME has no differences: it gets no rows but still a real data offset past the headers.
  EXPECT_EQ(diff.Table(1).RowCount(), 0u);
  EXPECT_GT(header.Tables[1].DataOffset, 0u);
  // The source rows keep their own kinds.
  EXPECT_EQ(StoredRows(*first_, 0), a);
  // ID 2 is stored as kRowSkip yet appears in the diff as kRowUpdate.
  EXPECT_EQ(a[1].Kind, kRowSkip);
}

TEST_F(DiffMakerTest, IdenticalExportsGiveEmptyTables) {
  TTestTable table = IdNameTable("T");
  table.Add({Num(1), Text("a")}).Add({Num(2), Text("b")});
  Write({table, table}, {table, table});
  for (const TVisualRecordList& records : result_)
    for (const TVisualRecord& record : records) EXPECT_EQ(record.State, TVisualRecord::EQUAL);
  MakeDiff();
  TAdvancedReader diff(OutputPath());
  EXPECT_EQ(diff.TableCount(), 2u);
  EXPECT_EQ(diff.Table(0).RowCount(), 0u);
  EXPECT_EQ(diff.Table(1).RowCount(), 0u);
}

// Each export has one row with a different ID, giving one ONLY_FIRST and one ONLY_SECOND record.
TEST_F(DiffMakerTest, WithoutSelectedOnlyEveryDifferenceIsWritten) {
  TTestTable first = IdNameTable("T");
  first.Add({Num(1), Text("a")});
  TTestTable second = IdNameTable("T");
  second.Add({Num(2), Text("b")});
  Write({first}, {second});
  // Without CheckAll no record is checked, so selectedOnly writes an empty table.
  MakeDiff(true);
  EXPECT_EQ(TAdvancedReader(OutputPath()).Table(0).RowCount(), 0u);
  // The second run overwrites the same output path.
  MakeDiff(false);
  TAdvancedReader diff(OutputPath());
  EXPECT_EQ(StoredRows(diff, 0), (std::vector<TStoredRow>{
                                     {kRowInsert, StoredRows(*first_, 0)[0].Payload},
                                     {kRowDelete, StoredRows(*second_, 0)[0].Payload},
                                 }));
}

// In each round only the last table differs, so a successful diff holds a single row, in table
// 299.
TEST_F(DiffMakerTest, ThreeHundredTablesAreAcceptedAndOneMoreIsRefusedBeforeAnyFile) {
  for (size_t count : {300u, 301u}) {
    std::vector<TTestTable> tables;
    for (size_t t = 0; t < count; ++t) {
      TTestTable table = IdNameTable("T" + std::to_string(t));
      table.Add({Num(int64_t(t)), Text("v")});
      tables.push_back(table);
    }
    std::vector<TTestTable> changed = tables;
    changed[count - 1].Rows[0].Values[1] = Text("w");
    Write(tables, changed);
    CheckAll();
    // Removes the previous round's output, so the 301-table round shows that no file is created at
    // all.
    std::remove(OutputPath().c_str());
    if (count == 300) {
      MakeDiff();
      TAdvancedReader diff(OutputPath());
      EXPECT_EQ(diff.TableCount(), 300u);
      EXPECT_EQ(diff.Table(299).RowCount(), 1u);
    } else {
      EXPECT_EQ(MakeDiffError(), "The comparison has 301 tables; a diff export holds at most 300");
      EXPECT_FALSE(FileExists(OutputPath()));
    }
  }
}

// Each TTestSite here gives issuer, branch and meta version; the home directory is issuer 7,
// branch 3.
TEST_F(DiffMakerTest, HeaderChecksRefuseBeforeAnyFile) {
  TTestTable table = IdNameTable("T");
  table.Add({Num(1), Text("a")});
  std::string a = folder_ / "first.exp";
  std::string b = folder_ / "second.exp";
  struct TCase {
    TTestSite first, second;
    std::string message;
  };
  std::vector<TCase> cases = {
      {{8, 3, 4, {}},
       {7, 3, 4, {}},
       "The export \"" + a +
           "\" is of issuer 8, branch 3, not of the home directory's issuer "
           "7, branch 3"},
      {{7, 3, 4, {}},
       {7, 9, 4, {}},
       "The export \"" + b +
           "\" is of issuer 7, branch 9, not of the home directory's issuer "
           "7, branch 3"},
      {{7, 3, 4, {}},
       {7, 3, 5, {}},
       "The exports \"" + a + "\" and \"" + b +
           "\" were made under different meta configuration versions (4 and 5)"},
  };
  for (const TCase& c : cases) {
    Write({table}, {table}, c.first, c.second);
    EXPECT_EQ(MakeDiffError(), c.message);
    EXPECT_FALSE(FileExists(OutputPath()));
  }
}

TEST_F(DiffMakerTest, WrongRecordsAreRefusedBeforeAnyFile) {
  TTestTable first = IdNameTable("T");
  first.Add({Num(1), Text("a")});
  Write({first}, {first});
  // An out-of-range state is refused before any row index is looked at.
  result_[0][0].State = 7;
  EXPECT_EQ(MakeDiffError(), "Record 0 of table 0 has the unknown state 7");
  // The first export has one row, so row 5 is out of range.
  result_[0][0] = {5, -1, TVisualRecord::ONLY_FIRST, true};
  EXPECT_EQ(MakeDiffError(),
            "Record 0 of table 0 names row 5, which the first export does not have");
  EXPECT_FALSE(FileExists(OutputPath()));
}

TEST_F(DiffMakerTest, AServerMergesForTheHomeDirectoryOfTheDescriptorsSite) {
  // Moves the home directory into the server list and clears the single one, so it can only be
  // found through the descriptor's site.
  profile_.Replication.Role = TReplicationRole::SERVER;
  profile_.Replication.HomeDirs.Add().Assign(profile_.Replication.HomeDir);
  profile_.Replication.HomeDir.Assign(THomeDirConfig());
  TTestTable table = IdNameTable("T");
  Write({table}, {table});
  MakeDiff();
  EXPECT_TRUE(FileExists(JoinPath(folder_ / "home/work", descriptor_.DataFileName())));
  // No listed home directory has branch 4, so MakeDiff must refuse.
  descriptor_.FilialID = 4;
  EXPECT_EQ(MakeDiffError(), "Profile \"client\" has no home directory of issuer 7, branch 4");
}

}  // namespace
}  // namespace Quillomar
