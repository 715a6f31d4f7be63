#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/export_file.h"
#include "compare/compare_exports.h"
#include "compare/diffmaker.h"
#include "container/advreader.h"
#include "persist/config.h"

namespace Quillomar {

// The table names the merge treats apart.
struct TMergeTableNames {
  // Compared, but never listed, so none of their rows can be chosen.
  std::vector<std::string> Unlisted;
  // The automatic merge never deletes rows of these tables.
  std::vector<std::string> Protected;
};

// The importer's special tables (report tables, summary, the three fixed
// tables of the merge) and the client's site table are unlisted; the
// importer's protected tables are protected.
TMergeTableNames DefaultMergeTableNames();

// Everything of the merge window but the window: the comparison of two
// exports of one site, the tables list with its ticks, the record filter,
// the checked flags, the list actions, the automatic rule and the merge that
// writes the diff export. The window shows this model and forwards the
// operator's clicks to it; the client cycle runs it without a window.
class TMergeModel {
 public:
  // Which records the filter shows: with OnlyDifferences off every record;
  // with it on, states 2, 4 and 3 each while their own switch is on.
  struct TFilter {
    bool OnlyDifferences = true;
    bool ShowOnlyFirst = true;
    bool ShowDifferent = true;
    bool ShowOnlySecond = true;
  };

  // Shows the window; true when it closed with OK after a merge.
  using TShowWindow = std::function<bool(TMergeModel& model)>;

  explicit TMergeModel(TProfile& profile, TMergeTableNames names = DefaultMergeTableNames());
  ~TMergeModel();
  TMergeModel(const TMergeModel&) = delete;
  TMergeModel& operator=(const TMergeModel&) = delete;

  TCompareOptions CompareOptions;
  TShowWindow ShowWindow;
  // Handed to the importer and the diff maker for their log.
  TWorkerLogEvent OnLog;
  // Loads the meta configuration the diff export is made under.
  TDiffMaker::TMetaLoader MetaLoader;

  // The first steps of Execute: copies the descriptor, opens both exports,
  // compares them (a failed comparison raises EReplicationError), lists the
  // tables and sets the view-only mode for a COMPARISON_MERGE descriptor.
  void Open(const std::string& firstPath, const std::string& secondPath,
            const TExportFile& descriptor);

  // Opens, then either runs the automatic merge at once (`automatic`) or
  // shows the window. True when the diff export was written; the caller's
  // descriptor then gets the model's copy back. `unused` is passed by the
  // callers and means nothing.
  bool Execute(const std::string& firstPath, const std::string& secondPath, bool automatic,
               bool unused, TExportFile& descriptor);

  bool ViewOnly() const { return viewOnly_; }
  const TExportFile& Descriptor() const { return descriptor_; }
  TProfile& Profile() const { return profile_; }
  TAdvancedReader& First() const { return *first_; }
  TAdvancedReader& Second() const { return *second_; }
  const TComparisonResult& Result() const { return result_; }

  // The tables list: the table index of each listed row, and its tick.
  const std::vector<uint32_t>& ListedTables() const { return listed_; }
  bool TableTicked(size_t listRow) const;
  // False, changing nothing, in view-only mode.
  bool SetTableTicked(size_t listRow, bool ticked);
  void CheckAllTables();
  void InvertTableChecks();
  bool AllTablesTicked() const;

  TFilter Filter;
  // The three state switches are enabled only while OnlyDifferences is on.
  bool StateSwitchesEnabled() const { return Filter.OnlyDifferences; }
  bool Shows(const TVisualRecord& record) const;
  // Positions in the table's record list of the records the filter shows.
  std::vector<uint32_t> ShownRecords(size_t table) const;

  // Sets a record's checked flag. Refused (false, nothing changed) for
  // records that are not differences and in view-only mode.
  bool SetChecked(size_t table, size_t record, bool checked);
  // Every shown difference of the table checked, or each one flipped.
  void SelectAllShown(size_t table);
  void InvertShownSelection(size_t table);

  // True when the automatic merge may delete rows of the table (by its name
  // in the second export).
  bool DeletionsAllowed(size_t table) const;
  // The automatic rule: every table ticked; differences of listed tables
  // checked, rows only in the second export only where deletions are
  // allowed; everything else unchecked.
  void ApplyAutomaticRule();

  // The merge action: refused (false, with `refusal` set) while a listed
  // table is unticked or in view-only mode; otherwise applies the second
  // export's fixed tables and writes the diff export of the checked records.
  bool Merge(std::string* refusal = nullptr);
  // The automatic-merge action: the rule, then the merge.
  void AutomaticMerge();

  // Whether a merge runs the importer's fixed-table steps on the second
  // export: not for an export made for another client GUID.
  bool AppliesFixedTables() const;
  // How many times a merge ran them, for tests.
  int FixedTableRuns() const { return fixedTableRuns_; }

 private:
  bool IsUnlisted(const std::string& name) const;
  void ApplyFixedTables();
  void WriteDiff();

  TProfile& profile_;
  TMergeTableNames names_;
  TExportFile descriptor_;
  std::unique_ptr<TAdvancedReader> first_;
  std::unique_ptr<TAdvancedReader> second_;
  TComparisonResult result_;
  std::vector<uint32_t> listed_;
  std::vector<bool> ticked_;
  bool viewOnly_ = false;
  int fixedTableRuns_ = 0;
};

}  // namespace Quillomar
