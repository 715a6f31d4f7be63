/*
 * Runs one import of a received export into the importer's session. Run opens the file and refuses
 * it unless its client GUID is the site's. It then reads every table's row list, and CheckTables
 * builds a plan for each ordinary table and checks its names and site values before any change.
 * With a version text the importer applies the report and first fixed tables; without one,
 * issuer-key codes are generated. Apply then works in a marked transaction: PROCESSING in the
 * registry, the pre-import SQL, each planned table, the post-import SQL, then SUCCESS and the
 * final commit. If Apply fails, RecordFailure rolls back and records FAILED; Import rolls the
 * session back on any failure before raising the error again.
 */
#include "jobs/importer.h"

#include <algorithm>

#include "db/dmodule.h"
#include "db/sql/dialect.h"
#include "db/sql/session.h"
#include "db/sql/statement.h"
#include "jobs/export_macros.h"
#include "jobs/import_batch.h"
#include "jobs/import_rows.h"
#include "jobs/import_sql.h"
#include "jobs/import_texts.h"
#include "jobs/import_values.h"
#include "jobs/macro_processor.h"
#include "keys/code_generation.h"
#include "platform/env.h"
#include "platform/guid.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

constexpr const char* kLogSource = "Importer";

// Status texts: the first text of the status event, the table the second.
constexpr const char* kRunningPreSQL = "Running the pre-import SQL of";
constexpr const char* kPreSQLDone = "Ran the pre-import SQL of";
constexpr const char* kImportingTable = "Importing";
constexpr const char* kRunningPostSQL = "Running the post-import SQL of";
constexpr const char* kPostSQLDone = "Ran the post-import SQL of";

// Progress counters are reported at most once per 500 ms.
constexpr uint32_t kReportIntervalMs = 500;
// On periodic-commit tables, a commit follows once more than 999 ms have passed since the last
// one.
constexpr uint32_t kPeriodicCommitMs = 999;
// After each periodic commit the run pauses for this long.
constexpr uint32_t kPeriodicCommitPauseMs = 50;
// The clock is read only every 256 applied rows. A table of 1000 rows reads it after rows 256, 512
// and 768, and the timing tests work at that granularity.
constexpr uint64_t kRowsPerClockRead = 256;

template <size_t N>
bool IsListed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The braced text of the home directory's client GUID as a file header
// writes it: upper case, all zeros when there is none.
std::string HomeClientGUIDText(const THomeDirConfig& homeDir) {
  // A home without a client GUID compares as the all-zero GUID, in the same text form the file
  // header's GUID gets in Run.
  return GUIDToText(homeDir.ClientGUID.empty() ? TGUID{} : ParseGUID(homeDir.ClientGUID));
}

// One table of the file to apply, as checked before the first change.
struct TTablePlan {
  // The table's position in the file header. plans_ holds the plans in increasing Index order,
  // which is what Apply's single pass relies on.
  size_t Index = 0;
  std::string Name;
  TImportSql Sql;
  std::vector<TImportField> Fields;
};

}  // namespace

// One list per table of the file, special tables included, so the lists can be indexed by table
// number.
TImportRowLists FillImportRowLists(TExportReader& reader) {
  TImportRowLists lists;
  for (size_t t = 0; t < reader.FileHeader().Tables.size(); ++t) {
    lists.push_back(std::make_unique<TExportReader::TRowList>());
    reader.FillRowList(t, *lists.back());
  }
  return lists;
}

class TImporter::TRun {
 public:
  // codePage_ is declared before reader_, so it is built first and is ready when reader_ is
  // constructed from it.
  TRun(TImporter& importer, TExportFile& descriptor, const THomeDirConfig& homeDir,
       const std::string& versionText, const TExportParams& params)
      : importer_(importer),
        descriptor_(descriptor),
        homeDir_(homeDir),
        versionText_(versionText),
        params_(params),
        codePage_(importer.CodePage),
        reader_(codePage_),
        session_(importer.Session()) {
    // The client GUID digits are filled in by Run, after the file's GUID has been checked.
    site_.EmitentID = homeDir.EmitentID;
    site_.FilialID = homeDir.FilialID;
  }

  void Run();

 private:
  void Log(const std::string& text, TLoggingLevel level = TLoggingLevel::DEBUG) {
    importer_.LogMessage(level, &homeDir_, kLogSource, text);
  }
  void CheckTables();
  void CheckRows(const TTablePlan& plan);
  void Apply();
  void RunTargetSQL(bool pre);
  void ApplyTable(const TTablePlan& plan);
  void RecordFailure();
  // Starts the transaction the importer's changes are made in, marked as
  // replicated.
  void Begin() {
    session_.StartTransaction();
    dm_.MarkReplicatedChanges(session_);
  }
  // Runs a statement of the import. A deadlock that cost no earlier work is
  // retried after the data module has ended the transaction, so the retry
  // begins a marked one first: no applied change may go unmarked.
  void Execute(TDbStatement& statement) {
    dm_.ExecuteWithDeadlockRetry(session_, [&] {
      if (!session_.InTransaction()) Begin();
      statement.Execute();
    });
  }
  // Commits, and unless this is the end begins the next transaction.
  void Commit(bool again = true) {
    // On SQLite the replicated-change marking is switched off before the commit. Other backends
    // commit directly.
    if (session_.Dialect().Backend() == TDbBackend::SQLITE)
      dm_.MarkReplicatedChanges(session_, false);
    session_.Commit();
    if (again) Begin();
  }
  // Returns the first parameters whose Target equals the table name, or nullptr when none match.
  const TTableParams* ParamsOf(const std::string& table) const {
    for (const TTableParams& params : params_.Tables)
      if (params.Target == table) return &params;
    return nullptr;
  }

  TImporter& importer_;
  TExportFile& descriptor_;
  const THomeDirConfig& homeDir_;
  const std::string& versionText_;
  const TExportParams& params_;
  TCodePage codePage_;
  TExportReader reader_;
  TDbSession& session_;
  TImportSite site_;
  TImportRowLists rowLists_;
  std::vector<TTablePlan> plans_;
  TMacroProcessor macros_;
  TDM dm_;
};

void TImporter::TRun::Run() {
  Log("Import " + descriptor_.ExportID + " started");
  importer_.DoStarted();
  importer_.ConnectSession();

  std::string path = JoinPath(homeDir_.InboxFolder(), descriptor_.DataFileName());
  Log("Reading the export file \"" + path + "\"");
  reader_.Open(path);

  // The site check comes before anything else is read or changed.
  std::string fileGUID = GUIDToText(reader_.FileHeader().ClientGUID);
  std::string homeGUID = HomeClientGUIDText(homeDir_);
  if (fileGUID != homeGUID)
    throw TImporter::ECheckError("The export file \"" + path + "\" was made for client " +
                                 fileGUID + ", not for this site's client " + homeGUID);
  site_.ClientGUIDDigits = ClientGUIDDigits(homeDir_);

  Log("Reading the row lists");
  // The row lists must exist before CheckTables, because CheckRows reads rows through them.
  rowLists_ = FillImportRowLists(reader_);
  Log("Checking the tables and rows");
  CheckTables();

  if (!versionText_.empty()) {
    // A malformed version text fails here, before anything is recorded.
    VersionTextToNumber(versionText_);
    importer_.ApplyReportTables(homeDir_, reader_, versionText_, rowLists_);
    importer_.ApplyFixedTable1(homeDir_, reader_, versionText_, rowLists_);
  } else {
    Log("Generating the issuer-key codes of issuer " + std::to_string(homeDir_.EmitentID) +
        ", branch " + std::to_string(homeDir_.FilialID));
    // The result is only logged; no value of it stops the import.
    int result = GenerateCodes(session_, homeDir_.EmitentID, homeDir_.FilialID);
    Log("Code generation: " + ResultText(result));
  }

  Log("Starting the transaction");
  // Apply runs inside this transaction. Every failure in it is rolled back by RecordFailure.
  Begin();
  try {
    Apply();
  } catch (...) {
    RecordFailure();
    throw;
  }
}

// Every name the statements would use, and every row value that names the
// site, is checked here, before the first change: a file that fails a check
// changes nothing.
void TImporter::TRun::CheckTables() {
  const TFileHeader& header = reader_.FileHeader();
  for (size_t t = 0; t < header.Tables.size(); ++t) {
    TTablePlan plan;
    plan.Index = t;
    plan.Name = reader_.TableNames(t).Name;
    // Special tables get no plan, and Apply later logs them as applied by their own step.
    if (IsListed(kSpecialImportTables, plan.Name)) continue;
    const TTableHeader& table = header.Tables[t];
    for (size_t f = 0; f < table.Fields.size(); ++f)
      plan.Fields.push_back({reader_.FieldNames(t, f).Name, table.Fields[f].IsKey == 1});
    // Names are checked before storage types and rows, so a bad name is reported first.
    plan.Sql = BuildImportSql(plan.Name, plan.Fields);
    TImportRowBinder::CheckStorageTypes(plan.Name, table);
    CheckRows(plan);
    plans_.push_back(std::move(plan));
  }
}

void TImporter::TRun::CheckRows(const TTablePlan& plan) {
  const TTableHeader& table = reader_.FileHeader().Tables[plan.Index];
  bool checked = false;
  // A table with no checked field has only its row kinds checked below.
  for (const TFieldHeader& field : table.Fields) checked = checked || field.CheckType != 0;
  TExportReader::TRowList& rows = *rowLists_[plan.Index];
  // Which fields each statement binds: all for the upsert, the key for removals.
  TDbParam bound("CHECK");
  // Removal slots are null for non-key fields, so a removed row checks only its key fields, as
  // ApplyTable's removal binds only those.
  std::vector<TDbParam*> upsert(table.Fields.size(), &bound), removal(table.Fields.size());
  for (size_t f = 0; f < table.Fields.size(); ++f)
    if (table.Fields[f].IsKey == 1) removal[f] = &bound;
  TImportRowBinder binder(codePage_, site_, plan.Name, table);
  TImportRowLoader loader(reader_, rows);
  for (uint64_t r = 0; r < rows.Count(); ++r) {
    uint8_t kind = rows.GetEntry(r).Kind;
    // Kinds run from 0 to 3, with kRowSkip the highest, so this catches every unknown kind before
    // any change.
    if (kind > kRowSkip)
      throw TImporter::EImportError("Table \"" + plan.Name + "\", row " + std::to_string(r + 1) +
                                    " has kind " + std::to_string(kind) + ", not 0 to 3");
    if (!checked || kind == kRowSkip) continue;
    binder.Apply(loader.Load(r), kind == kRowDelete ? removal : upsert, r, false);
  }
}

void TImporter::TRun::Apply() {
  Log("Recording the export as PROCESSING");
  descriptor_.Status = TExportStatus::PROCESSING;
  // Registered inside the transaction, so a rollback also drops this PROCESSING entry.
  if (!dm_.RegisterReceivedExport(session_, descriptor_))
    throw TImporter::EImportError("Cannot record the export " + descriptor_.ExportID +
                                  " in the incoming registry");

  Log("Defining the macros");
  macros_.SetMacro(kMacroEmitentID, std::to_string(homeDir_.EmitentID));
  macros_.SetMacro(kMacroFilialID, std::to_string(homeDir_.FilialID));
  macros_.SetMacro(kMacroChangeID, std::to_string(descriptor_.ChangeID));
  macros_.SetMacro(kMacroClientGUID, site_.ClientGUIDDigits);
  macros_.SetMacro(kMacroConstant, kMacroConstantValue);

  RunTargetSQL(true);

  // One pass over all file tables advances a single iterator through plans_. A table without a
  // plan is logged and passed by.
  size_t count = reader_.FileHeader().Tables.size();
  auto plan = plans_.begin();
  for (size_t t = 0; t < count; ++t) {
    // Reports t of count - 1, so 5 tables report 0 to 4 of 4.
    importer_.DoProgress(static_cast<int64_t>(t), static_cast<int64_t>(count) - 1);
    if (plan == plans_.end() || plan->Index != t) {
      Log("Table " + reader_.TableNames(t).Name + " is applied by its own step");
      continue;
    }
    ApplyTable(*plan++);
  }

  RunTargetSQL(false);

  descriptor_.Status = TExportStatus::SUCCESS;
  if (!dm_.SetReceivedExportStatus(session_, descriptor_.ExportID, TExportStatus::SUCCESS))
    throw TImporter::EImportError("Cannot record the export " + descriptor_.ExportID +
                                  " as SUCCESS in the incoming registry");
  Log("Import " + descriptor_.ExportID + " recorded as SUCCESS");
  // The last commit begins no new transaction.
  Commit(false);
  Log("Import " + descriptor_.ExportID + " done");
}

void TImporter::TRun::RunTargetSQL(bool pre) {
  const char* what = pre ? "Pre-import" : "Post-import";
  for (const TTableParams& table : params_.Tables) {
    Log(std::string(what) + " SQL of " + table.Target);
    importer_.DoStatus(pre ? kRunningPreSQL : kRunningPostSQL, table.Target);
    // Macros are substituted first. Empty SQL is skipped, but its status is still reported and,
    // after the import, still committed.
    std::string sql = macros_.Process(pre ? table.TargetPre : table.TargetPost);
    Log(std::string(what) + " SQL: " + sql);
    if (!sql.empty()) {
      TDbStatement statement(session_, sql);
      Execute(statement);
    }
    Log(std::string(what) + " SQL of " + table.Target + " done");
    importer_.DoStatus(pre ? kPreSQLDone : kPostSQLDone, table.Target);
    // The pre-import SQL is committed with the first table.
    if (!pre) Commit();
  }
}

void TImporter::TRun::ApplyTable(const TTablePlan& plan) {
  const TTableHeader& table = reader_.FileHeader().Tables[plan.Index];
  Log("Applying table " + plan.Name);
  importer_.DoStatus(kImportingTable, plan.Name);
  const TTableParams* params = ParamsOf(plan.Name);
  bool noDelete = params != nullptr && params->NoDelete;

  // Kinds 0 and 1 each have their upsert statement, kind 2 its removal.
  TDbStatement upsertInsert(session_, plan.Sql.Upsert);
  Log("Upsert: " + plan.Sql.Upsert);
  TDbStatement upsertUpdate(session_, plan.Sql.Upsert);
  const std::string& removalSql = noDelete ? plan.Sql.NoDelete : plan.Sql.Delete;
  TDbStatement removal(session_, removalSql);
  Log("Removal: " + removalSql);
  TDbStatement* const upserts[2] = {&upsertInsert, &upsertUpdate};
  // One slot per field, null where the removal statement has no parameter of that name.
  std::vector<TDbParam*> removalCache;
  for (const TImportField& field : plan.Fields)
    removalCache.push_back(removal.FindParam(field.Name));

  // Periodic commits happen only when this site replicates as a server and the table is listed.
  bool periodic = importer_.Owner().Replication.Role == TReplicationRole::SERVER &&
                  IsListed(kPeriodicCommitTables, plan.Name);
  TImportRowBinder binder(codePage_, site_, plan.Name, table);
  TExportReader::TRowList& rows = *rowLists_[plan.Index];
  // The batch runs its statements through Execute, so deadlock retries and change marking apply to
  // them too.
  TUpsertBatch batch(session_, plan.Name, plan.Fields, rows.Count(), upserts,
                     [this](TDbStatement& statement) { Execute(statement); });
  TImportRowLoader loader(reader_, rows);
  uint64_t applied = 0;
  uint32_t lastReport = TickCount();
  uint32_t lastCommit = lastReport;
  for (uint64_t r = 0; r < rows.Count(); ++r) {
    uint8_t kind = rows.GetEntry(r).Kind;
    if (kind == kRowSkip) continue;
    if (kind > kRowSkip)
      throw TImporter::EImportError("Table \"" + plan.Name + "\", row " + std::to_string(r + 1) +
                                    " has kind " + std::to_string(kind) + ", not 0 to 3");
    if (kind == kRowDelete) {
      // Removals run in their place among the rows.
      batch.Flush();
      binder.Apply(loader.Load(r), removalCache, r, true);
      Execute(removal);
    } else {
      // The binder fills the parameters the batch offers for its next row, and Add then takes that
      // row in with its kind.
      binder.Apply(loader.Load(r), batch.NextRow(), r, true);
      batch.Add(kind);
    }
    ++applied;
    if (applied % kRowsPerClockRead != 0) continue;
    uint32_t now = TickCount();
    // The unsigned difference stays right when TickCount wraps around.
    if (now - lastReport > kReportIntervalMs) {
      lastReport = now;
      importer_.DoCounter(static_cast<int64_t>(applied), 0);
    }
    if (periodic && now - lastCommit > kPeriodicCommitMs) {
      // The batch is flushed before the commit, so its pending rows are committed too.
      batch.Flush();
      Commit();
      SleepMs(kPeriodicCommitPauseMs);
      lastCommit = TickCount();
    }
  }
  batch.Flush();
  importer_.DoCounter(static_cast<int64_t>(applied), 0);
  Log("Table " + plan.Name + ": " + std::to_string(applied) + " rows applied");
  // Each table ends with a commit that opens the transaction for the next table or for the
  // post-import SQL.
  Commit();
}

void TImporter::TRun::RecordFailure() {
  Log("The import failed; rolling back", TLoggingLevel::DEBUG);
  try {
    // A rollback that fails is only logged, so FAILED is still recorded.
    session_.Rollback();
  } catch (const std::exception& error) {
    Log(std::string("Rolling back failed: ") + error.what());
  }
  Log("Rolled back");
  Log("Recording the export as FAILED");
  descriptor_.Status = TExportStatus::FAILED;
  bool recorded = false;
  try {
    // FAILED is recorded in a transaction of its own, committed only when the registry accepted
    // the entry.
    TDbTransaction transaction(session_);
    recorded = dm_.RegisterReceivedExport(session_, descriptor_);
    if (recorded) transaction.Commit();
  } catch (const std::exception& error) {
    // The failure itself is what the caller needs to see.
    Log(std::string("Cannot record the export as FAILED: ") + error.what(),
        TLoggingLevel::CRITICAL);
    // Returns without raising, so Run raises the original failure again.
    return;
  }
  // This EImportError takes the place of the original failure as what Run passes on.
  if (!recorded)
    throw TImporter::EImportError("Cannot record the export " + descriptor_.ExportID +
                                  " as FAILED in the incoming registry");
  Log("Import " + descriptor_.ExportID + " recorded as FAILED");
}

TImporter::TImporter(TProfile& owner) : TWorker(owner) {}

void TImporter::Import(TExportFile& descriptor, const THomeDirConfig& homeDir,
                       const std::string& versionText, const TExportParams& params) {
  try {
    TRun(*this, descriptor, homeDir, versionText, params).Run();
  } catch (...) {
    // What a failure before the transaction did in the session goes with it.
    try {
      // This covers failures before Apply's transaction, such as in the site check or code
      // generation.
      if (Session().Connected()) Session().Rollback();
    } catch (...) {
      // The session is left for the next ConnectSession.
    }
    throw;
  }
}

}  // namespace Quillomar
