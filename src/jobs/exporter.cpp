/*
 * Produces one export file through the exporter's database session. Export builds a TRun, whose
 * Run checks the IDs, loads the meta configuration, drops report tables an older client cannot
 * send, and reads every table's field layout from its source query. It then streams each table's
 * rows into a TTableWriter in the work folder, one transaction per table, followed by that table's
 * post-export SQL. Merge exports stay in the work folder; others are registered as PENDING and
 * moved to the pending folder. TOnExit closes every status event that was opened, and TFileCleanup
 * removes the files made when a step fails.
 */
#include "jobs/exporter.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "container/table_writer.h"
#include "container/transfer_params.h"
#include "db/dmodule.h"
#include "db/sql/conversions.h"
#include "db/sql/session.h"
#include "db/sql/statement.h"
#include "jobs/column_values.h"
#include "jobs/export_header.h"
#include "jobs/export_macros.h"
#include "jobs/export_texts.h"
#include "persist/enum_names.h"
#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/guid.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

constexpr const char* kLogSource = "Exporter";

// Status texts: the first text of the status event, the table's Target the second.
constexpr const char* kReadingFields = "Reading the fields of";
constexpr const char* kFieldsRead = "Read the fields of";
constexpr const char* kExportingTable = "Exporting";
constexpr const char* kTableExported = "Exported";
constexpr const char* kRunningPostSQL = "Running the post-export SQL of";
constexpr const char* kPostSQLDone = "Ran the post-export SQL of";

// Rows are counted to the caller at most this often; every eighth report
// also writes what the output buffer holds.
constexpr uint32_t kReportIntervalMs = 500;
constexpr int kReportsPerWrite = 8;
constexpr uint64_t kRowsPerClockRead = 256;

// Sizes of columns whose type declares no length (TEXT, bytea): the longest
// Oracle VARCHAR2 and the longest binary value of the format.
constexpr uint16_t kUndeclaredTextSize = 4000;
// kMaxBinaryLength also caps declared binary sizes in ReadFields, so undeclared and oversized
// binary columns get the same size.
constexpr uint16_t kUndeclaredBinarySize = kMaxBinaryLength;

constexpr size_t kExportFetchRows = 10000;

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return UpperCaseName(a) == UpperCaseName(b);
}

// Place keeps merge exports in the work folder and never registers them; a comparison merge also
// runs no post-export SQL.
bool IsMergeExport(TExportType type) {
  return type == TExportType::COMPARISON_MERGE || type == TExportType::CORRECTION_MERGE;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// ExportID must be well formed; an empty PrevExportID is accepted, and any other must be well
// formed too.
void CheckExportIDs(const TExportFile& descriptor) {
  if (!IsWellFormedExportID(descriptor.ExportID))
    throw TExporter::EExportError("The export's ExportID " + Quoted(descriptor.ExportID) +
                                  " is not 32 hexadecimal digits");
  if (!descriptor.PrevExportID.empty() && !IsWellFormedExportID(descriptor.PrevExportID))
    throw TExporter::EExportError("The export's PrevExportID " + Quoted(descriptor.PrevExportID) +
                                  " is neither empty nor 32 hexadecimal digits");
}

// Calls its action when the scope ends, also on the way out of a failure.
class TOnExit {
 public:
  explicit TOnExit(std::function<void()> action) : action_(std::move(action)) {}
  ~TOnExit() {
    try {
      action_();
    } catch (...) {
      // An event handler that fails while a failure passes must not end the program.
    }
  }
  TOnExit(const TOnExit&) = delete;
  TOnExit& operator=(const TOnExit&) = delete;

 private:
  std::function<void()> action_;
};

// Removes the files an export made unless it is dismissed: a failed export
// leaves no half-written file, and nothing in the pending folder.
class TFileCleanup {
 public:
  ~TFileCleanup() {
    for (const std::string& path : paths_) std::remove(path.c_str());
  }
  void Add(const std::string& path) { paths_.push_back(path); }
  // Called only once every added file is where it belongs; after it, the destructor removes
  // nothing.
  void Dismiss() { paths_.clear(); }

 private:
  std::vector<std::string> paths_;
};

// The column a field is read from, letter case ignored; a field the query
// does not return is the database error of a missing field.
size_t FieldColumn(const TDbQuery& query, const TFieldParams& field, std::string_view table) {
  const std::vector<TDbColumn>& columns = query.Columns();
  for (size_t c = 0; c < columns.size(); ++c)
    if (EqualIgnoringCase(columns[c].Name, field.FieldName)) return c;
  throw EDatabaseError("The source query of table " + Quoted(table) + " returns no field " +
                       Quoted(field.FieldName));
}

// Reads a change-number column as an unsigned 64-bit value. NULL gives 0 and a nonnegative integer
// is returned directly. A negative integer or a float is turned into text, so the parse below
// accepts or rejects it with the value shown; decimal text is parsed as given. So "7.00" and "7."
// give 7, while "7.5", "-3", "1e5" and values above 2^64-1 throw. scratch holds the text and is
// reused by the caller across rows.
uint64_t ChangeNumber(TDbQuery& query, size_t column, std::string_view table,
                      std::string& scratch) {
  int64_t integer = 0;
  double real = 0;
  std::string_view text;
  switch (query.ExactNumber(column, integer, real, text, scratch)) {
    case TDbNumberForm::NULL_VALUE:
      return 0;
    case TDbNumberForm::INTEGER:
      if (integer >= 0) return static_cast<uint64_t>(integer);
      scratch = std::to_string(integer);
      text = scratch;
      break;
    case TDbNumberForm::FLOAT:
      scratch = FloatToDecimalText(real);
      text = scratch;
      break;
    case TDbNumberForm::DECIMAL:
      break;
  }
  // A NUMERIC(p,s) column gives a whole number with a fraction of zeros: "7.00".
  std::string_view whole = text;
  if (size_t point = whole.find('.');
      point != std::string_view::npos &&
      whole.find_first_not_of('0', point + 1) == std::string_view::npos)
    whole = whole.substr(0, point);
  uint64_t value = 0;
  auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
  if (whole.empty() || error != std::errc() || end != whole.data() + whole.size())
    throw TExporter::EExportError("The change number " + std::string(text) + " in column " +
                                  Quoted(query.Columns()[column].Name) + " of table " +
                                  Quoted(table) + " is not a whole number from 0 to 2^64-1");
  return value;
}

}  // namespace

// Holds the state of one export. It keeps the caller's descriptor, meta file, home directory and
// parameters by reference, so they must outlive it, plus the loaded meta configuration, the
// writer, the macros and the file cleanup.
class TExporter::TRun {
 public:
  TRun(TExporter& exporter, TExportFile& descriptor, const TMetaFileContent& metaFile,
       const THomeDirConfig& homeDir, TExportParams& params)
      : exporter_(exporter),
        descriptor_(descriptor),
        metaFile_(metaFile),
        homeDir_(homeDir),
        params_(params) {}

  void Run();

 private:
  void Log(const std::string& text) {
    exporter_.LogMessage(TLoggingLevel::DEBUG, &homeDir_, kLogSource, text);
  }
  void Status(const char* text, const std::string& table) { exporter_.DoStatus(text, table); }
  void ExcludeReportTables();
  void FillFileHeader();
  void ReadFields(size_t index);
  void ExportTable(size_t index);
  void RunPostSQL(const TTableParams& table);
  void Place();
  std::unique_ptr<TDbQuery> PrepareQuery(const std::string& sql);
  // Only on the client side is this table's source swapped for kClientSiteQuery and its
  // post-export SQL skipped.
  bool IsClientSiteTable(const TTableParams& table) const {
    return exporter_.Side() == TExportSide::CLIENT &&
           EqualIgnoringCase(table.Target, kClientSiteTable);
  }

  TExporter& exporter_;
  TExportFile& descriptor_;
  const TMetaFileContent& metaFile_;
  const THomeDirConfig& homeDir_;
  TExportParams& params_;
  TMetaConfig meta_;
  std::unique_ptr<TTableWriter> writer_;
  TMacroProcessor macros_;
  TFileCleanup cleanup_;
  TDM dm_;
};

std::unique_ptr<TDbQuery> TExporter::TRun::PrepareQuery(const std::string& sql) {
  auto query = std::make_unique<TDbQuery>(exporter_.Session(), sql);
  query->SetFetchRows(kExportFetchRows);
  return query;
}

void TExporter::TRun::Run() {
  Log("Export " + descriptor_.ExportID + " (" + std::string(EnumName(descriptor_.Type)) +
      ") started");
  // Checked before the session is connected, so a malformed ID fails without touching the
  // database.
  CheckExportIDs(descriptor_);
  exporter_.ConnectSession();

  exporter_.MetaLoader(meta_, metaFile_.Content, metaFile_.Path);
  exporter_.DoStarted();

  // Runs before any AddTable, so a dropped table gets no header and no index in the file.
  ExcludeReportTables();

  std::string workPath = JoinPath(homeDir_.WorkFolder(), descriptor_.DataFileName());
  Log("Writing the export file \"" + workPath + "\"");
  writer_ = std::make_unique<TTableWriter>(workPath, TCodePage(meta_.EffectiveCodePage()));
  FillFileHeader();
  DefineExportMacros(macros_, descriptor_, homeDir_);
  // Every table's fields are read before the file is opened, since the headers written next
  // describe them.
  for (size_t i = 0; i < params_.Tables.Count(); ++i) ReadFields(i);

  // Registered before Open, so a failure from here on removes the partial file.
  cleanup_.Add(workPath);
  writer_->Open();
  writer_->WriteFileHeader();
  // Written now as a layout, and written again after the rows once each table's RowCount is set.
  writer_->WriteTableHeaders();

  size_t tableCount = params_.Tables.Count();
  for (size_t i = 0; i < tableCount; ++i) {
    // Passes the index and the last index: with three tables the calls are (0,2), (1,2), (2,2).
    exporter_.DoProgress(static_cast<int64_t>(i), static_cast<int64_t>(tableCount) - 1);
    ExportTable(i);
  }
  Log("All tables exported");
  exporter_.Session().Commit();

  writer_->WriteTableHeaders();
  writer_->Close();
  Place();
}

void TExporter::TRun::ExcludeReportTables() {
  // A version text of 5.12 maps to 50012, the threshold; anything lower drops the report tables.
  int64_t version = VersionTextToNumber(meta_.VersionControl.OC.Version);
  if (version >= kReportTablesVersion) return;
  TTableParamsList& tables = params_.Tables;
  // Walks from the end so Delete shifts only entries already visited.
  for (size_t i = tables.Count(); i-- > 0;) {
    for (std::string_view name : kVersionExcludedTables) {
      if (tables[i].Target != name) continue;
      Log("Client version " + meta_.VersionControl.OC.Version + " sends no table " +
          tables[i].Target);
      tables.Delete(i);
      break;
    }
  }
}

void TExporter::TRun::FillFileHeader() {
  TFileHeader& header = writer_->FileHeader;
  // Checked here because the header keeps the version in 16 bits; a value such as -1 or 70000
  // would not fit.
  if (meta_.Version < 0 || meta_.Version > UINT16_MAX)
    throw TExporter::EExportError("The meta configuration \"" + metaFile_.Path + "\" has version " +
                                  std::to_string(meta_.Version) + ", outside 0 to 65535");
  FillExportFileHeader(header, meta_, descriptor_, homeDir_);
}

void TExporter::TRun::ReadFields(size_t index) {
  TTableParams& table = params_.Tables[index];
  Status(kReadingFields, table.Target);
  // Fires on every way out, so each reading event is closed even when a field fails.
  TOnExit closing([&] { Status(kFieldsRead, table.Target); });
  // AddTable is called once per index, in order, which the AddField(index, ...) call below relies
  // on.
  writer_->AddTable(table.Target, table.Alias);
  // Written back into the parameters, so ExportTable reads the rows with the same query.
  if (IsClientSiteTable(table)) table.Source = std::string(kClientSiteQuery);
  std::string sql = macros_.Process(table.Source);
  Log("Fields of " + table.Target + " from: " + sql);
  std::unique_ptr<TDbQuery> query = PrepareQuery(sql);
  for (const TFieldParams& field : table.Fields) {
    // Excluded fields are skipped the same way in ExportTable, keeping header.Fields in step with
    // its links.
    if (IsExcludedField(field)) continue;
    std::string name = UpperCaseName(field.FieldName);
    int checkType = static_cast<int>(field.CheckType);
    // The range checks come before the column lookup, so a bad parameter is reported even for a
    // field the query lacks.
    if (checkType < 0 || checkType > 3)
      throw TExporter::EExportError("Field " + Quoted(field.FieldName) + " of table " +
                                    Quoted(table.Target) + " has check type " +
                                    std::to_string(checkType) + ", not 0 to 3");
    int fieldType = static_cast<int>(field.FieldType);
    if (fieldType < 0 || fieldType > 4)
      throw TExporter::EExportError("Field " + Quoted(field.FieldName) + " of table " +
                                    Quoted(table.Target) + " has field type " +
                                    std::to_string(fieldType) + ", not 0 to 4");
    const TDbColumn& column = query->Columns()[FieldColumn(*query, field, table.Target)];
    uint16_t size = 0;
    switch (field.FieldType) {
      case TFieldType::NUMBER:
        size = 22;
        break;
      case TFieldType::DATETIME:
        size = 8;
        break;
      case TFieldType::RAW:
        // Declared sizes are capped at the format's binary limit. A size of 0 or less counts as
        // undeclared, as for bytea, and gets that limit.
        size = column.Size > 0
                   ? static_cast<uint16_t>(std::min<int64_t>(column.Size, kMaxBinaryLength))
                   : kUndeclaredBinarySize;
        break;
      case TFieldType::STRING:
      case TFieldType::CHAR:
        // VARCHAR(100000) gives 65535; TEXT with no length gives 4000.
        size = column.Size > 0 ? static_cast<uint16_t>(std::min<int64_t>(column.Size, UINT16_MAX))
                               : kUndeclaredTextSize;
        break;
    }
    TFieldHeader& header = writer_->AddField(index, name, field.Alias);
    header.IsKey = IsKeyField(table, field) ? 1 : 0;
    header.CheckType = static_cast<uint8_t>(checkType);
    header.TargetType = static_cast<uint8_t>(field.TargetType);
    header.StorageType = StorageTypeOf(field.FieldType);
    header.FieldSize = size;
  }
}

void TExporter::TRun::ExportTable(size_t index) {
  TTableParams& table = params_.Tables[index];
  TTableHeader& header = writer_->FileHeader.Tables[index];
  bool incremental = descriptor_.Type == TExportType::INCREMENTAL;
  Status(kExportingTable, table.Target);
  {
    // The inner scope ends before the post-export SQL, so the exported event comes before the
    // post-export status events.
    TOnExit closing([&] { Status(kTableExported, table.Target); });
    // Each table is read in its own transaction, committed after its post-export SQL at the end.
    exporter_.Session().StartTransaction();
    writer_->BeginTable(index);

    std::string sql = macros_.Process(table.Source);
    Log("Rows of " + table.Target + " from: " + sql);
    std::unique_ptr<TDbQuery> query = PrepareQuery(sql);
    const std::vector<TDbColumn>& columns = query->Columns();

    // Fields by their names; the row-kind columns by theirs.
    std::vector<TFieldLink> links;
    // The row buffer's size is the row header plus each field's size and two more bytes: two
    // fields of sizes 22 and 8 need kRowHeaderSize + 24 + 10.
    size_t capacity = kRowHeaderSize;
    size_t field = 0;
    for (const TFieldParams& params : table.Fields) {
      if (IsExcludedField(params)) continue;
      // field counts non-excluded fields only, matching the order in which ReadFields added them.
      const TFieldHeader& fieldHeader = header.Fields[field++];
      links.push_back({FieldColumn(*query, params, table.Target), fieldHeader.StorageType,
                       fieldHeader.FieldSize, table.Target, UpperCaseName(params.FieldName)});
      capacity += fieldHeader.FieldSize + 2u;
    }
    std::optional<size_t> kindColumns[4];
    for (size_t c = 0; c < columns.size(); ++c)
      for (size_t k = 0; k < kRowKindColumns.size(); ++k)
        if (EqualIgnoringCase(columns[c].Name, kRowKindColumns[k])) kindColumns[k] = c;
    if (incremental)
      for (size_t k = 0; k < kRowKindColumns.size(); ++k)
        if (!kindColumns[k])
          throw TExporter::EExportError("The source query of table " + Quoted(table.Target) +
                                        " returns no column " + Quoted(kRowKindColumns[k]) +
                                        ", which an incremental export needs");

    // Nothing else runs in the session until the rows are read.
    query->SetReadAhead(true);
    TRowDataHandler row(capacity);
    row.SetKind(kRowInsert);
    TColumnValueWriter values(writer_->CodePage());
    std::string scratch;  // for the change numbers, reused row after row
    uint64_t rows = 0;
    int reports = 0;
    uint32_t lastReport = 0;
    bool reported = false;
    query->Open();
    while (query->Next()) {
      row.Reset();
      if (incremental) {
        try {
          // Columns 1 to 3 hold the insert, update and delete change numbers and column 0 the
          // flag; a NULL flag is read as 0.
          row.SetKind(
              RowKindOf(ChangeNumber(*query, *kindColumns[1], table.Target, scratch),
                        ChangeNumber(*query, *kindColumns[2], table.Target, scratch),
                        ChangeNumber(*query, *kindColumns[3], table.Target, scratch),
                        query->IsNull(*kindColumns[0]) ? 0 : query->AsInteger(*kindColumns[0])));
        } catch (const TExporter::EExportError& error) {
          // Row numbers are 1-based: a failure in the first row reports row 1.
          throw TExporter::EExportError("Table " + Quoted(table.Target) + ", row " +
                                        std::to_string(rows + 1) + ": " + error.what());
        }
      }
      for (const TFieldLink& link : links) values.Append(*query, link, row);
      writer_->WriteRow(row);
      ++rows;
      // The clock is read once per batch of rows: reading it per row costs
      // more than the rest of a short row.
      if (reported && rows % kRowsPerClockRead != 0) continue;
      uint32_t now = TickCount();
      // The first row always reports; later, a report needs more than 500 ms since the last. The
      // unsigned difference stays right across a wrap of the 32-bit tick count.
      if (!reported || now - lastReport > kReportIntervalMs) {
        reported = true;
        lastReport = now;
        exporter_.DoCounter(static_cast<int64_t>(rows), 0);
        if (++reports % kReportsPerWrite == 0) writer_->Flush();
      }
    }
    query->Close();
    // The final flush and count cover rows after the last report, including a table with no rows,
    // which reports 0.
    writer_->Flush();
    exporter_.DoCounter(static_cast<int64_t>(rows), 0);
    // Kept in the table header that Run writes again after all tables.
    header.RowCount = rows;
    Log("Table " + table.Target + ": " + std::to_string(rows) + " rows");
  }
  // A comparison merge runs no post-export SQL; the commit ends the transaction started above in
  // either case.
  if (descriptor_.Type != TExportType::COMPARISON_MERGE) RunPostSQL(table);
  exporter_.Session().Commit();
}

void TExporter::TRun::RunPostSQL(const TTableParams& table) {
  Status(kRunningPostSQL, table.Target);
  TOnExit closing([&] { Status(kPostSQLDone, table.Target); });
  // Returns only after the status events are opened, so the client site table still gets both.
  if (IsClientSiteTable(table)) return;
  std::string sql = macros_.Process(table.SourcePost);
  if (sql.empty()) return;
  Log("Post-export SQL of " + table.Target + ": " + sql);
  TDbStatement statement(exporter_.Session(), sql);
  dm_.ExecuteWithDeadlockRetry(statement);
  Log("Post-export SQL of " + table.Target + " done");
}

void TExporter::TRun::Place() {
  const std::string& written = writer_->Path();
  // A merge export stays in the work folder, with its meta file beside it, unregistered.
  if (IsMergeExport(descriptor_.Type)) {
    std::string metaPath = JoinPath(homeDir_.WorkFolder(), descriptor_.MetaFileName());
    cleanup_.Add(metaPath);
    WriteFileAtomically(metaPath, metaFile_.Content, 0644);
    Log("Merge export kept in \"" + homeDir_.WorkFolder() + "\"");
    cleanup_.Dismiss();
    return;
  }
  // Registered, placed, and only then committed: a failure on the way leaves
  // neither a record nor a file in the pending folder.
  std::string folder = homeDir_.PendingFolder();
  // The caller's descriptor goes back to its earlier status if anything below fails.
  TExportStatus previous = descriptor_.Status;
  bool committed = false;
  TOnExit restore([&] {
    if (!committed) descriptor_.Status = previous;
  });
  TDbTransaction transaction(exporter_.Session());
  descriptor_.Status = TExportStatus::PENDING;
  dm_.RegisterExport(exporter_.Session(), descriptor_);
  Log("Export " + descriptor_.ExportID + " registered as PENDING");
  std::string metaPath = JoinPath(folder, descriptor_.MetaFileName());
  cleanup_.Add(metaPath);
  // The meta file is placed before the data file, and both stay in cleanup_ until the commit
  // succeeds.
  WriteFileAtomically(metaPath, metaFile_.Content, 0644);
  Log("Meta file placed at \"" + metaPath + "\"");
  std::string dataPath = JoinPath(folder, descriptor_.DataFileName());
  cleanup_.Add(dataPath);
  // The data file written in the work folder is moved, so it is no longer there after success.
  MoveFileReplacing(written, dataPath);
  transaction.Commit();
  committed = true;
  cleanup_.Dismiss();
  Log("Export file placed at \"" + dataPath + "\"");
}

TExporter::TExporter(TProfile& owner, TExportSide side)
    : TWorker(owner),
      MetaLoader([](TMetaConfig& meta, std::string_view content, const std::string& name) {
        try {
          meta.LoadFromString(content);
        } catch (const std::exception& error) {
          throw Exception("Cannot load the meta configuration \"" + name + "\": " + error.what());
        }
      }),
      side_(side) {}

void TExporter::Export(TExportFile& descriptor, const std::string& metaFilePath,
                       const THomeDirConfig& homeDir, TExportParams& params) {
  TMetaFileContent metaFile{metaFilePath, {}};
  try {
    // A read failure happens before the other overload's finished event exists, so the event is
    // fired here.
    metaFile.Content = ReadWholeFile(metaFilePath);
  } catch (const std::exception&) {
    DoFinished();
    throw;
  }
  Export(descriptor, metaFile, homeDir, params);
}

void TExporter::Export(TExportFile& descriptor, const TMetaFileContent& metaFile,
                       const THomeDirConfig& homeDir, TExportParams& params) {
  // DoFinished fires on every way out, failures included.
  TOnExit finished([&] { DoFinished(); });
  TRun(*this, descriptor, metaFile, homeDir, params).Run();
  LogMessage(TLoggingLevel::DEBUG, &homeDir, kLogSource, "Export " + descriptor.ExportID + " done");
}

}  // namespace Quillomar
