/*
 * Runs the merge of two exports of one site without its window. Open reads both exports, compares
 * them into `result_`, lists every table whose name is not unlisted and starts each listed table
 * unticked. The window or the automatic rule then sets the table ticks and the records' checked
 * flags in `result_`. Merge and AutomaticMerge both end in WriteDiff, which first applies and
 * commits the second export's report and fixed tables and then has TDiffMaker write the diff
 * export from the checked records. View-only mode blocks every editing call and Merge, but
 * AutomaticMerge does not check it.
 */
#include "compare/merge_model.h"

#include <algorithm>

#include "db/dmodule.h"
#include "exchange/messages/exchange_errors.h"
#include "jobs/import_texts.h"
#include "jobs/importer.h"
#include "platform/guid.h"

namespace Quillomar {
namespace {

// Handed back through Merge's `refusal`; the tests compare this exact text.
constexpr const char kUntickedTables[] = "Every table of the list must be ticked before the merge";
constexpr const char kViewOnlyMerge[] = "A comparison opened for viewing cannot be merged";

constexpr const char kLogSource[] = "Merge";

}  // namespace

// Unlisted gets the report tables first and then these five names in this order, which is the
// order the tests expect.
TMergeTableNames DefaultMergeTableNames() {
  TMergeTableNames names;
  for (std::string_view name : kReportTables) names.Unlisted.emplace_back(name);
  for (std::string_view name :
       {kSummaryTable, kRatesTable, kLimitsTable, kTariffsTable, kClientSiteTable})
    names.Unlisted.emplace_back(name);
  for (std::string_view name : kProtectedTables) names.Protected.emplace_back(name);
  return names;
}

TMergeModel::TMergeModel(TProfile& profile, TMergeTableNames names)
    : profile_(profile), names_(std::move(names)) {}

TMergeModel::~TMergeModel() = default;

bool TMergeModel::IsUnlisted(const std::string& name) const {
  return std::find(names_.Unlisted.begin(), names_.Unlisted.end(), name) != names_.Unlisted.end();
}

void TMergeModel::Open(const std::string& firstPath, const std::string& secondPath,
                       const TExportFile& descriptor) {
  // The model works on its own copy, so the caller's descriptor changes only when Execute
  // succeeds.
  descriptor_.Assign(descriptor);
  result_.clear();
  // Both old readers are released before the new ones are opened, so no more than two exports are
  // open at a time.
  second_.reset();
  first_.reset();
  first_ = std::make_unique<TAdvancedReader>(firstPath);
  second_ = std::make_unique<TAdvancedReader>(secondPath);
  if (!CompareExports(*first_, *second_, result_, CompareOptions))
    throw EReplicationError("The exports \"" + firstPath + "\" and \"" + secondPath +
                            "\" could not be compared");
  listed_.clear();
  // `listed_` holds table indices of the first export; an unlisted table is still compared and
  // keeps its place in `result_`, it just gets no list row.
  for (size_t t = 0; t < first_->TableCount(); ++t)
    if (!IsUnlisted(first_->Reader().TableNames(t).Name))
      listed_.push_back(static_cast<uint32_t>(t));
  // Every listed table starts unticked, so Merge is refused until each one is ticked.
  ticked_.assign(listed_.size(), false);
  viewOnly_ = descriptor_.Type == TExportType::COMPARISON_MERGE;
}

bool TMergeModel::Execute(const std::string& firstPath, const std::string& secondPath,
                          bool automatic, bool /*unused*/, TExportFile& descriptor) {
  Open(firstPath, secondPath, descriptor);
  if (automatic) {
    AutomaticMerge();
  } else {
    // A non-automatic run without a ShowWindow callback raises instead of silently doing nothing.
    if (!ShowWindow) throw EReplicationError("A merge that is not automatic needs its window");
    // False from the window is a cancel: nothing is written and the caller's descriptor stays as
    // it was.
    if (!ShowWindow(*this)) return false;
  }
  descriptor.Assign(descriptor_);
  return true;
}

bool TMergeModel::TableTicked(size_t listRow) const {
  // A list row out of range reads as unticked.
  return listRow < ticked_.size() && ticked_[listRow];
}

bool TMergeModel::SetTableTicked(size_t listRow, bool ticked) {
  if (viewOnly_ || listRow >= ticked_.size()) return false;
  ticked_[listRow] = ticked;
  return true;
}

void TMergeModel::CheckAllTables() {
  if (viewOnly_) return;
  ticked_.assign(ticked_.size(), true);
}

void TMergeModel::InvertTableChecks() {
  if (viewOnly_) return;
  // `ticked_` is a `std::vector<bool>`, whose flip inverts every tick at once.
  ticked_.flip();
}

bool TMergeModel::AllTablesTicked() const {
  // With no listed tables this is true, so Merge is not refused for unticked tables.
  return std::all_of(ticked_.begin(), ticked_.end(), [](bool ticked) { return ticked; });
}

bool TMergeModel::Shows(const TVisualRecord& record) const {
  if (!Filter.OnlyDifferences) return true;
  switch (record.State) {
    case TVisualRecord::ONLY_FIRST:
      return Filter.ShowOnlyFirst;
    case TVisualRecord::DIFFERENT:
      return Filter.ShowDifferent;
    case TVisualRecord::ONLY_SECOND:
      return Filter.ShowOnlySecond;
    // Equal records, and any other state, are hidden whenever OnlyDifferences is on.
    default:
      return false;
  }
}

std::vector<uint32_t> TMergeModel::ShownRecords(size_t table) const {
  std::vector<uint32_t> shown;
  if (table >= result_.size()) return shown;
  const TVisualRecordList& records = result_[table];
  for (size_t r = 0; r < records.size(); ++r)
    if (Shows(records[r])) shown.push_back(static_cast<uint32_t>(r));
  return shown;
}

bool TMergeModel::SetChecked(size_t table, size_t record, bool checked) {
  if (viewOnly_ || table >= result_.size() || record >= result_[table].size()) return false;
  // Only a listed table's records have check boxes.
  if (std::find(listed_.begin(), listed_.end(), table) == listed_.end()) return false;
  TVisualRecord& target = result_[table][record];
  // Refuses equal records, so the select and invert actions skip them even when the filter shows
  // every record.
  if (!target.IsDifference()) return false;
  target.Checked = checked;
  return true;
}

void TMergeModel::SelectAllShown(size_t table) {
  for (uint32_t r : ShownRecords(table)) SetChecked(table, r, true);
}

void TMergeModel::InvertShownSelection(size_t table) {
  // The shown positions are collected before any flag changes, and each record's flag is read just
  // before it is flipped.
  for (uint32_t r : ShownRecords(table)) SetChecked(table, r, !result_[table][r].Checked);
}

bool TMergeModel::DeletionsAllowed(size_t table) const {
  // The name is read from the second export at the same table index as the comparison result.
  const std::string& name = second_->Reader().TableNames(table).Name;
  return std::find(names_.Protected.begin(), names_.Protected.end(), name) ==
         names_.Protected.end();
}

void TMergeModel::ApplyAutomaticRule() {
  ticked_.assign(ticked_.size(), true);
  // Only listed tables are touched, so the records of an unlisted table keep the flags they had.
  for (uint32_t t : listed_) {
    bool deletions = DeletionsAllowed(t);
    for (TVisualRecord& record : result_[t])
      record.Checked = record.State == TVisualRecord::ONLY_FIRST ||
                       record.State == TVisualRecord::DIFFERENT ||
                       (record.State == TVisualRecord::ONLY_SECOND && deletions);
  }
}

bool TMergeModel::Merge(std::string* refusal) {
  // View-only is checked first, so its reason is given even when tables are also unticked.
  const char* reason = viewOnly_ ? kViewOnlyMerge : (AllTablesTicked() ? nullptr : kUntickedTables);
  if (reason) {
    if (refusal) *refusal = reason;
    return false;
  }
  WriteDiff();
  return true;
}

void TMergeModel::AutomaticMerge() {
  // This path skips the view-only and tick checks, which is why an automatic Execute writes the
  // diff for a COMPARISON_MERGE descriptor.
  ApplyAutomaticRule();
  WriteDiff();
}

bool TMergeModel::AppliesFixedTables() const {
  const TFileHeader& header = second_->Reader().FileHeader();
  const std::string& own = MergeHomeDir(profile_, descriptor_).ClientGUID;
  TGUID ownGUID = own.empty() ? TGUID{} : ParseGUID(own);
  // An export header below version 2 always has its fixed tables applied; otherwise the header's
  // client GUID must equal this site's. An empty own GUID is compared as a default TGUID rather
  // than parsed.
  return header.Version < 2 || header.ClientGUID == ownGUID;
}

// The second export's report and fixed tables are applied to this site's
// database, as an import would, and committed: the diff export carries none
// of their rows.
void TMergeModel::ApplyFixedTables() {
  const THomeDirConfig& homeDir = MergeHomeDir(profile_, descriptor_);
  TImporter importer(profile_);
  importer.Events.OnLog = OnLog;
  if (!AppliesFixedTables()) {
    importer.LogMessage(TLoggingLevel::DEBUG, &homeDir, kLogSource,
                        "The export \"" + second_->Reader().Path() +
                            "\" was made for another client; its fixed tables are not applied");
    return;
  }
  TExportReader& reader = second_->Reader();
  TImportRowLists rowLists = FillImportRowLists(reader);
  // The session must be connected before the database version is read; all five steps run in one
  // session and are committed together.
  importer.ConnectSession();
  std::string version = TDM().GetDatabaseVersion(importer.Session());
  importer.ApplyReportTables(homeDir, reader, version, rowLists);
  importer.ApplyFixedTable1(homeDir, reader, version, rowLists);
  importer.ApplyFixedTable2(homeDir, reader, version, rowLists);
  importer.ApplyFixedTable3(homeDir, reader, version, rowLists);
  importer.ApplyFixedTable4(homeDir, reader, version, rowLists);
  importer.Session().Commit();
  // Counted only after the commit, so a skipped or failed run leaves the count unchanged.
  ++fixedTableRuns_;
}

void TMergeModel::WriteDiff() {
  // Fixed tables are applied first; if that throws, no diff export is written.
  ApplyFixedTables();
  TDiffMaker maker(profile_);
  maker.Events.OnLog = OnLog;
  // The diff maker keeps its own loader unless one was set here.
  if (MetaLoader) maker.MetaLoader = MetaLoader;
  maker.MakeDiff(descriptor_, result_, true, *second_, *first_);
}

}  // namespace Quillomar
