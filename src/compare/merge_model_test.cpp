/*
 * Tests the merge model on two small exports written into a test client's folder: CLIENTS with one
 * record of each state, PROTECTED with one row found only in the second export, and HIDDEN, which
 * is named unlisted. Each test opens the model, drives its list, filter, check and merge calls,
 * and reads the outcome back through the records' (state, checked) pairs and through the row kinds
 * of the diff export it wrote. The diff is read from the client's diff path, so a refused or
 * cancelled merge shows up as that file not existing.
 */
#include "compare/merge_model.h"

#include <gtest/gtest.h>

#include "compare/compare_test_support.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

using namespace Testing;

// Three tables: CLIENTS (one record of each state), PROTECTED (a row only in
// the second export) and HIDDEN, which is never listed.
class MergeModelTest : public ::testing::Test {
 protected:
  // The names are {HIDDEN} unlisted and {PROTECTED, ALSO_KEPT} protected; ALSO_KEPT matches no
  // table in these exports.
  MergeModelTest() : model_(client_.Profile, {{"HIDDEN"}, {"PROTECTED", "ALSO_KEPT"}}) {
    TTestTable clients = IdNameTable("CLIENTS");
    // Rows 1 and 2 are shared, with row 2 differing; row 3 is only in the first export and row 4
    // only in the second. This gives result positions 0 equal, 1 different, 2 only first and 3
    // only second.
    clients.Add({Num(1), Text("same")}).Add({Num(2), Text("mine")}).Add({Num(3), Text("only")});
    TTestTable clients2 = IdNameTable("CLIENTS");
    clients2.Add({Num(1), Text("same")}).Add({Num(2), Text("theirs")}).Add({Num(4), Text("gone")});
    TTestTable kept = IdNameTable("PROTECTED");
    TTestTable kept2 = IdNameTable("PROTECTED");
    kept2.Add({Num(9), Text("keep me")});
    TTestTable hidden = IdNameTable("HIDDEN");
    hidden.Add({Num(1), Text("a")});
    TTestTable hidden2 = IdNameTable("HIDDEN");
    hidden2.Add({Num(1), Text("b")});
    // Same table order in both exports, so table indices 0, 1 and 2 mean the same table in both.
    WriteTestExport(first_, {clients, kept, hidden});
    WriteTestExport(second_, {clients2, kept2, hidden2});
  }

  void Open() { model_.Open(first_, second_, client_.Descriptor); }

  // (state, checked) of every record of a table.
  std::vector<std::pair<int, bool>> Flags(size_t table) {
    std::vector<std::pair<int, bool>> flags;
    for (const TVisualRecord& record : model_.Result()[table])
      flags.emplace_back(record.State, record.Checked);
    return flags;
  }

  // Row kinds of each table of the written diff export.
  std::vector<std::vector<int>> DiffKinds() {
    // One reader per call, opened on the diff export the last merge wrote.
    TAdvancedReader diff(client_.DiffPath());
    std::vector<std::vector<int>> kinds(diff.TableCount());
    for (size_t t = 0; t < diff.TableCount(); ++t)
      for (uint64_t r = 0; r < diff.Table(t).RowCount(); ++r) {
        diff.Table(t).SetRow(r);
        kinds[t].push_back(diff.Table(t).Row()->Kind());
      }
    return kinds;
  }

  // Declared before the paths and the model, so it is built first and its Folder and Profile are
  // ready when they are initialised.
  TTestClient client_;
  std::string first_ = client_.Folder / "first.exp";
  std::string second_ = client_.Folder / "second.exp";
  TMergeModel model_;
};

TEST(MergeTableNamesTest, TheImportersSpecialTablesAreUnlistedAndItsProtectedOnesProtected) {
  TMergeTableNames names = DefaultMergeTableNames();
  EXPECT_EQ(names.Unlisted,
            (std::vector<std::string>{"QM_REPORT_STATE", "QM_REPORT_ACCOUNTS",
                                      "QM_REPORT_OPERATIONS", "QM_REPORT_SUMMARY", "QM_RATES",
                                      "QM_LIMITS", "QM_TARIFFS", "QM_SITE_STATE"}));
  EXPECT_EQ(names.Protected, (std::vector<std::string>{"T_CUSTOMER", "T_ACCOUNT"}));
}

TEST_F(MergeModelTest, ListsEveryTableButTheUnlistedNames) {
  Open();
  EXPECT_EQ(model_.ListedTables(), (std::vector<uint32_t>{0, 1}));
  EXPECT_FALSE(model_.ViewOnly());
  // The unlisted table is still compared, but its records cannot be checked.
  ASSERT_EQ(model_.Result().size(), 3u);
  // HIDDEN's only row differs ("a" against "b"), yet it stays unchecked both before and after the
  // automatic rule.
  EXPECT_EQ(Flags(2), (std::vector<std::pair<int, bool>>{{TVisualRecord::DIFFERENT, false}}));
  EXPECT_FALSE(model_.SetChecked(2, 0, true));
  model_.ApplyAutomaticRule();
  EXPECT_EQ(Flags(2), (std::vector<std::pair<int, bool>>{{TVisualRecord::DIFFERENT, false}}));
}

TEST_F(MergeModelTest, TheFilterShowsDifferencesByState) {
  Open();
  EXPECT_TRUE(model_.Filter.OnlyDifferences);
  EXPECT_TRUE(model_.StateSwitchesEnabled());
  // Records of CLIENTS: 1 equal, 2 different, 3 only first, 4 only second.
  EXPECT_EQ(model_.ShownRecords(0), (std::vector<uint32_t>{1, 2, 3}));
  model_.Filter.ShowDifferent = false;
  // With ShowDifferent off, position 1 drops out and positions 2 and 3 remain.
  EXPECT_EQ(model_.ShownRecords(0), (std::vector<uint32_t>{2, 3}));
  model_.Filter.ShowOnlyFirst = false;
  model_.Filter.ShowOnlySecond = false;
  EXPECT_TRUE(model_.ShownRecords(0).empty());
  model_.Filter.OnlyDifferences = false;
  EXPECT_FALSE(model_.StateSwitchesEnabled());
  EXPECT_EQ(model_.ShownRecords(0), (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST_F(MergeModelTest, OnlyDifferencesCanBeChecked) {
  Open();
  EXPECT_FALSE(model_.SetChecked(0, 0, true));  // equal
  EXPECT_TRUE(model_.SetChecked(0, 1, true));   // different
  EXPECT_TRUE(model_.SetChecked(0, 3, true));   // only in the second export
  EXPECT_EQ(Flags(0), (std::vector<std::pair<int, bool>>{{TVisualRecord::EQUAL, false},
                                                         {TVisualRecord::DIFFERENT, true},
                                                         {TVisualRecord::ONLY_FIRST, false},
                                                         {TVisualRecord::ONLY_SECOND, true}}));
}

TEST_F(MergeModelTest, SelectionActionsTouchOnlyShownDifferences) {
  Open();
  model_.Filter.ShowDifferent = false;
  model_.SelectAllShown(0);
  // Only positions 2 and 3 were shown, so only those two become checked.
  EXPECT_EQ(Flags(0), (std::vector<std::pair<int, bool>>{{TVisualRecord::EQUAL, false},
                                                         {TVisualRecord::DIFFERENT, false},
                                                         {TVisualRecord::ONLY_FIRST, true},
                                                         {TVisualRecord::ONLY_SECOND, true}}));
  model_.Filter.ShowDifferent = true;
  model_.Filter.ShowOnlySecond = false;
  // Now positions 1 and 2 are shown: 1 goes from false to true, 2 from true to false, and 3, which
  // is hidden, keeps its true.
  model_.InvertShownSelection(0);
  EXPECT_EQ(Flags(0), (std::vector<std::pair<int, bool>>{{TVisualRecord::EQUAL, false},
                                                         {TVisualRecord::DIFFERENT, true},
                                                         {TVisualRecord::ONLY_FIRST, false},
                                                         {TVisualRecord::ONLY_SECOND, true}}));
}

TEST_F(MergeModelTest, TheMergeWaitsForEveryTableToBeTicked) {
  Open();
  model_.SetChecked(0, 1, true);
  std::string refusal;
  EXPECT_FALSE(model_.Merge(&refusal));
  EXPECT_EQ(refusal, "Every table of the list must be ticked before the merge");
  model_.SetTableTicked(0, true);
  // Row 0 was ticked and row 1 unticked, so inverting swaps them and the merge is still refused.
  model_.InvertTableChecks();
  EXPECT_FALSE(model_.TableTicked(0));
  EXPECT_TRUE(model_.TableTicked(1));
  EXPECT_FALSE(model_.Merge());
  EXPECT_FALSE(FileExists(client_.DiffPath()));
  model_.CheckAllTables();
  EXPECT_TRUE(model_.AllTablesTicked());
  EXPECT_TRUE(model_.Merge());
  // Only position 1 was checked, so CLIENTS gets one update and the other two tables get no rows.
  EXPECT_EQ(DiffKinds(), (std::vector<std::vector<int>>{{kRowUpdate}, {}, {}}));
  // Made for another client GUID: the fixed tables are left alone.
  EXPECT_FALSE(model_.AppliesFixedTables());
  EXPECT_EQ(model_.FixedTableRuns(), 0);
}

TEST_F(MergeModelTest, TheAutomaticMergeNeverDeletesFromProtectedTables) {
  Open();
  EXPECT_TRUE(model_.DeletionsAllowed(0));
  EXPECT_FALSE(model_.DeletionsAllowed(1));
  model_.AutomaticMerge();
  EXPECT_TRUE(model_.AllTablesTicked());
  EXPECT_EQ(Flags(0), (std::vector<std::pair<int, bool>>{{TVisualRecord::EQUAL, false},
                                                         {TVisualRecord::DIFFERENT, true},
                                                         {TVisualRecord::ONLY_FIRST, true},
                                                         {TVisualRecord::ONLY_SECOND, true}}));
  // PROTECTED bans deletions, so its only-second row stays unchecked and its diff table is empty.
  EXPECT_EQ(Flags(1), (std::vector<std::pair<int, bool>>{{TVisualRecord::ONLY_SECOND, false}}));
  // For CLIENTS, the different, only-first and only-second records become an update, an insert and
  // a delete.
  EXPECT_EQ(DiffKinds(),
            (std::vector<std::vector<int>>{{kRowUpdate, kRowInsert, kRowDelete}, {}, {}}));
}

TEST_F(MergeModelTest, AutomaticExecuteWritesTheDiffWithoutTheWindow) {
  TExportFile descriptor;
  descriptor.Assign(client_.Descriptor);
  model_.ShowWindow = [](TMergeModel&) -> bool {
    ADD_FAILURE() << "the window was shown";
    return false;
  };
  EXPECT_TRUE(model_.Execute(first_, second_, true, false, descriptor));
  // The model's descriptor copy is handed back after the merge.
  EXPECT_EQ(descriptor.ExportID, client_.Descriptor.ExportID);
  // The diff export carries a table for each compared table, including empty ones.
  EXPECT_EQ(DiffKinds().size(), 3u);
}

TEST_F(MergeModelTest, ACancelledWindowWritesNothing) {
  int shown = 0;
  model_.ShowWindow = [&](TMergeModel&) {
    ++shown;
    return false;
  };
  // The cancelled window returns false, and no diff is written.
  EXPECT_FALSE(model_.Execute(first_, second_, false, false, client_.Descriptor));
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(FileExists(client_.DiffPath()));
}

TEST_F(MergeModelTest, AComparisonMergeIsViewOnlyUnlessRunAutomatically) {
  client_.Descriptor.Type = TExportType::COMPARISON_MERGE;
  Open();
  EXPECT_TRUE(model_.ViewOnly());
  EXPECT_FALSE(model_.SetChecked(0, 1, true));
  EXPECT_FALSE(model_.SetTableTicked(0, true));
  model_.CheckAllTables();
  model_.SelectAllShown(0);
  EXPECT_FALSE(model_.AllTablesTicked());
  std::string refusal;
  EXPECT_FALSE(model_.Merge(&refusal));
  EXPECT_EQ(refusal, "A comparison opened for viewing cannot be merged");
  EXPECT_FALSE(FileExists(client_.DiffPath()));
  // The automatic path writes the same diff as a normal automatic merge even though the descriptor
  // is view-only.
  EXPECT_TRUE(model_.Execute(first_, second_, true, false, client_.Descriptor));
  EXPECT_EQ(DiffKinds(),
            (std::vector<std::vector<int>>{{kRowUpdate, kRowInsert, kRowDelete}, {}, {}}));
}

}  // namespace
}  // namespace Quillomar
