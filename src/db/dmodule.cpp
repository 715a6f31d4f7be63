/*
 * Implements the exchange's fixed database operations over a caller's session, with one statement
 * or query prepared and freed inside each call. The outgoing and incoming registries share one
 * column list and identical SQL that differs only in table name, so each pair of public find,
 * register and status methods forwards to a single helper taking the table. Rows are read through
 * ReadRegistryRow, which range-checks stored ordinals before they become enumerations. Only the
 * deadlock retry commits; every other change stays in the caller's transaction. Backend
 * differences are handled by choosing statement text from the session's dialect.
 */
#include "db/dmodule.h"

#include <algorithm>
#include <memory>
#include <random>

#include "archive/time_bias.h"
#include "db/sql/dialect.h"
#include "db/sql/statement.h"
#include "platform/env.h"
#include "platform/guid.h"
#include "platform/hex.h"

namespace Quillomar {
namespace {

// The registries share their shape; the table name is the only difference.
constexpr const char* kOutgoing = "qm_export_registry";
// Both names feed the SQL builders below, so a change to the registry layout must hold for both
// tables.
constexpr const char* kIncoming = "qm_received_registry";

// Selects by export_id; with the registry's unique export_id this yields at most one row.
std::string FindSql(const char* table) {
  return std::string("SELECT ") + kRegistryColumns + " FROM " + table +
         " WHERE export_id = :EXPORTID";
}

// The highest registry_seq for the site is taken as its most recently registered export.
std::string FindLastSql(const char* table) {
  return std::string("SELECT ") + kRegistryColumns + " FROM " + table +
         " WHERE emitent_id = :EMITENTID AND filial_id = :FILIALID ORDER BY registry_seq DESC "
         "LIMIT 1";
}

// An upsert: a new export_id inserts a row, and an existing one has every other column overwritten
// from the descriptor.
std::string RegisterSql(const char* table) {
  return std::string("INSERT INTO ") + table + " (" + kRegistryColumns +
         ") VALUES (:EXPORTID, :EMITENTID, :FILIALID, :EXPORTTYPE, :STATUS, :CHANGEID, "
         ":EXPORTDATE, "
         ":PREVEXPORTID, :FILTERDATEFROM, :FILTERDATETO, :GMTBIAS) "
         "ON CONFLICT (export_id) DO UPDATE SET emitent_id = excluded.emitent_id, "
         "filial_id = excluded.filial_id, export_type = excluded.export_type, status = "
         "excluded.status, "
         "change_id = excluded.change_id, export_date = excluded.export_date, "
         "prev_export_id = excluded.prev_export_id, filter_date_from = excluded.filter_date_from, "
         "filter_date_to = excluded.filter_date_to, gmt_bias = excluded.gmt_bias";
}

// Touches only the status column; a missing export_id updates nothing and SetStatus then returns
// false.
std::string SetStatusSql(const char* table) {
  return std::string("UPDATE ") + table + " SET status = :STATUS WHERE export_id = :EXPORTID";
}

// Statements whose text differs between the backends.
std::string NewExportIDSql(const TDbDialect& dialect) {
  // Both variants yield 32 uppercase hexadecimal digits: a PostgreSQL UUID text has 36 characters,
  // minus 4 hyphens, and SQLite's 16 random bytes give 32 hex digits. RETURNING hands the stored
  // identity back to the caller's query.
  if (dialect.Backend() == TDbBackend::POSTGRESQL)
    return "INSERT INTO qm_export_ids (export_id) "
           "VALUES (upper(replace(gen_random_uuid()::text, '-', ''))) RETURNING export_id";
  return "INSERT INTO qm_export_ids (export_id) VALUES (upper(hex(randomblob(16)))) RETURNING "
         "export_id";
}

// Ordinals of the statuses that PrepareCorrection takes out of the exchange.
constexpr int kPendingOrdinal = static_cast<int>(TExportStatus::PENDING);
// Built from the enumeration, so the SQL follows any renumbering of the statuses.
constexpr int kOutboxOrdinal = static_cast<int>(TExportStatus::OUTBOX);
constexpr int kFailedOrdinal = static_cast<int>(TExportStatus::FAILED);

// Client: its exports not yet sent would follow the correction and break the
// new chain. Server: the replies the client has not fetched answer requests
// the correction replaces.
const std::string kClientCorrectionSql =
    "UPDATE qm_export_registry SET status = " + std::to_string(kFailedOrdinal) +
    " WHERE emitent_id = :EMITENTID AND filial_id = :FILIALID AND status IN (" +
    std::to_string(kPendingOrdinal) + ", " + std::to_string(kOutboxOrdinal) + ")";
const std::string kServerCorrectionSql = kClientCorrectionSql;
const std::string kRecordCorrectionSql =
    "INSERT INTO qm_corrections (emitent_id, filial_id) VALUES (:EMITENTID, :FILIALID)";

// Ordinals from the database are checked: a number outside the enumeration
// must not become a value the program cannot name.
template <class Enum>
Enum EnumFromOrdinal(int64_t ordinal, const char* what) {
  // Valid ordinals run from 0 to one less than the count of names; with five names, 5 and -1 are
  // both refused.
  if (ordinal < 0 || ordinal >= static_cast<int64_t>(TEnumInfo<Enum>::Names.size()))
    throw EConvertError(std::string("The registry holds ") + what + " " + std::to_string(ordinal) +
                        ", which the program does not know");
  return static_cast<Enum>(ordinal);
}

// A registry row without a stored bias takes the machine's current bias instead.
int32_t BiasOrCurrent(const TDbQuery& query, size_t column) {
  return query.IsNull(column) ? CurrentBias() : static_cast<int32_t>(query.AsInteger(column));
}

// Reads the row into the descriptor, which changes only when every column
// was read.
void ReadRegistryRow(const TDbQuery& query, TExportFile& descriptor) {
  // Every column is read into locals first, so a refused ordinal throws before the descriptor is
  // touched.
  std::string exportID = query.AsText(0);
  auto emitentID = static_cast<uint32_t>(query.AsInteger(1));
  auto filialID = static_cast<uint32_t>(query.AsInteger(2));
  auto type = EnumFromOrdinal<TExportType>(query.AsInteger(3), "export type");
  auto status = EnumFromOrdinal<TExportStatus>(query.AsInteger(4), "export status");
  auto changeID = static_cast<uint64_t>(query.AsInteger(5));
  double exportDate = query.AsDateTime(6);
  std::string prevExportID = query.AsText(7);
  double filterDateFrom = query.AsDateTime(8);
  double filterDateTo = query.AsDateTime(9);
  int32_t bias = BiasOrCurrent(query, 10);
  descriptor.ExportID = std::move(exportID);
  descriptor.EmitentID = emitentID;
  descriptor.FilialID = filialID;
  descriptor.Type = type;
  descriptor.Status = status;
  descriptor.ChangeID = changeID;
  descriptor.ExportDate = exportDate;
  descriptor.PrevExportID = std::move(prevExportID);
  descriptor.FilterDateFrom = filterDateFrom;
  descriptor.FilterDateTo = filterDateTo;
  descriptor.GMTBias = bias;
}

// The bind callback sets the statement's parameters; only the first row is read, and on no row the
// descriptor keeps its old contents.
bool Find(TDbSession& session, const std::string& sql, const std::function<void(TDbQuery&)>& bind,
          TExportFile& descriptor) {
  TDbQuery query(session, sql);
  bind(query);
  if (!query.OpenFirst()) return false;
  ReadRegistryRow(query, descriptor);
  return true;
}

// True when the database reports at least one row inserted or updated.
bool Register(TDbSession& session, const char* table, const TExportFile& descriptor) {
  TDbStatement statement(session, RegisterSql(table));
  statement.Param("EXPORTID").SetText(descriptor.ExportID);
  statement.Param("EMITENTID").SetInteger(descriptor.EmitentID);
  statement.Param("FILIALID").SetInteger(descriptor.FilialID);
  statement.Param("EXPORTTYPE").SetInteger(static_cast<int64_t>(descriptor.Type));
  statement.Param("STATUS").SetInteger(static_cast<int64_t>(descriptor.Status));
  // Kept bit for bit in a signed 64-bit column: lossless over the whole range.
  statement.Param("CHANGEID").SetInteger(static_cast<int64_t>(descriptor.ChangeID));
  statement.Param("EXPORTDATE").SetDateTime(descriptor.ExportDate);
  statement.Param("PREVEXPORTID").SetText(descriptor.PrevExportID);
  statement.Param("FILTERDATEFROM").SetDateTime(descriptor.FilterDateFrom);
  statement.Param("FILTERDATETO").SetDateTime(descriptor.FilterDateTo);
  statement.Param("GMTBIAS").SetInteger(descriptor.GMTBias);
  return statement.Execute() > 0;
}

bool SetStatus(TDbSession& session, const char* table, const std::string& exportID,
               TExportStatus status) {
  TDbStatement statement(session, SetStatusSql(table));
  statement.Param("EXPORTID").SetText(exportID);
  statement.Param("STATUS").SetInteger(static_cast<int64_t>(status));
  return statement.Execute() > 0;
}

// The one text of the first row of a query without binds.
std::string FirstText(TDbSession& session, const std::string& sql, const char* missing) {
  // Raises the given message when the query returns no row, instead of returning an empty text.
  TDbQuery query(session, sql);
  if (!query.OpenFirst()) throw EDatabaseError(missing);
  return query.AsText(0);
}

constexpr const char* kNoSiteRow =
    "The table qm_site holds no row: the database's issuer and branch numbers and version texts "
    "are not recorded";

}  // namespace

// The identity is generated by the database and recorded in qm_export_ids by the same statement,
// so it is stored there before the caller sees it.
std::string TDM::GetNewExportID(TDbSession& session) {
  TDbQuery query(session, NewExportIDSql(session.Dialect()));
  if (!query.OpenFirst()) throw EDatabaseError("The database issued no export identity");
  return query.AsText(0);
}

uint64_t TDM::GetCurrentChangeID(TDbSession& session) {
  // The committed value: a transaction still numbering changes holds the
  // counter row, and what it has taken is not visible here (see the schemas).
  TDbQuery query(session, "SELECT change_id FROM qm_change_counter WHERE counter_id = 1");
  // The counter is expected as a single row with counter_id 1.
  if (!query.OpenFirst())
    throw EDatabaseError("The database has no change-number source (qm_change_counter is empty)");
  return static_cast<uint64_t>(query.AsInteger(0));
}

void TDM::MarkReplicatedChanges(TDbSession& session, bool replicated) {
  // set_config with its third argument true makes the setting local to the current transaction, so
  // it lapses at commit or rollback.
  if (session.Dialect().Backend() == TDbBackend::POSTGRESQL) {
    TDbQuery query(session, "SELECT set_config('quillomar.replicating', :MARK, true)");
    query.Param("MARK").SetText(replicated ? "1" : "0");
    // The query exists only to run set_config; its returned row is not read.
    query.OpenFirst();
    return;
  }
  TDbStatement statement(
      session, "UPDATE qm_replication_marker SET replicating = :MARK WHERE marker_id = 1");
  statement.Param("MARK").SetInteger(replicated ? 1 : 0);
  // Exactly one marker row must exist; zero rows changed means the schema lacks it.
  if (statement.Execute() != 1)
    throw EDatabaseError("The database has no replication marker (qm_replication_marker is empty)");
}

// Reads from the outgoing registry through the shared Find helper.
bool TDM::FindExport(TDbSession& session, const std::string& exportID, TExportFile& descriptor) {
  return Find(
      session, FindSql(kOutgoing), [&](TDbQuery& q) { q.Param("EXPORTID").SetText(exportID); },
      descriptor);
}

bool TDM::FindLastExport(TDbSession& session, uint32_t emitentID, uint32_t filialID,
                         TExportFile& descriptor) {
  return Find(
      session, FindLastSql(kOutgoing),
      [&](TDbQuery& q) {
        q.Param("EMITENTID").SetInteger(emitentID);
        q.Param("FILIALID").SetInteger(filialID);
      },
      descriptor);
}

// Same upsert as RegisterReceivedExport, aimed at the outgoing table.
bool TDM::RegisterExport(TDbSession& session, const TExportFile& descriptor) {
  return Register(session, kOutgoing, descriptor);
}

bool TDM::SetExportStatus(TDbSession& session, const std::string& exportID, TExportStatus status) {
  return SetStatus(session, kOutgoing, exportID, status);
}

// Ordering by registry_seq gives registration order; the rows go through AppendRegistryRows and
// its ordinal checks.
void TDM::ListExports(TDbSession& session, uint32_t emitentID, uint32_t filialID,
                      TExportStatus status, TExportFileList& list) {
  TDbQuery query(session, std::string("SELECT ") + kRegistryColumns +
                              " FROM qm_export_registry WHERE emitent_id = :EMITENTID AND "
                              "filial_id = :FILIALID AND status = :STATUS ORDER BY registry_seq");
  query.Param("EMITENTID").SetInteger(emitentID);
  query.Param("FILIALID").SetInteger(filialID);
  query.Param("STATUS").SetInteger(static_cast<int64_t>(status));
  AppendRegistryRows(query, list);
}

bool TDM::FindReceivedExport(TDbSession& session, const std::string& exportID,
                             TExportFile& descriptor) {
  return Find(
      session, FindSql(kIncoming), [&](TDbQuery& q) { q.Param("EXPORTID").SetText(exportID); },
      descriptor);
}

bool TDM::FindLastReceivedExport(TDbSession& session, uint32_t emitentID, uint32_t filialID,
                                 TExportFile& descriptor) {
  return Find(
      session, FindLastSql(kIncoming),
      [&](TDbQuery& q) {
        q.Param("EMITENTID").SetInteger(emitentID);
        q.Param("FILIALID").SetInteger(filialID);
      },
      descriptor);
}

bool TDM::RegisterReceivedExport(TDbSession& session, const TExportFile& descriptor) {
  return Register(session, kIncoming, descriptor);
}

bool TDM::SetReceivedExportStatus(TDbSession& session, const std::string& exportID,
                                  TExportStatus status) {
  return SetStatus(session, kIncoming, exportID, status);
}

// Both numbers come from the single qm_site row with site_id 1.
void TDM::GetSiteIDs(TDbSession& session, uint32_t& emitentID, uint32_t& filialID) {
  TDbQuery query(session, "SELECT emitent_id, filial_id FROM qm_site WHERE site_id = 1");
  if (!query.OpenFirst()) throw EDatabaseError(kNoSiteRow);
  emitentID = static_cast<uint32_t>(query.AsInteger(0));
  filialID = static_cast<uint32_t>(query.AsInteger(1));
}

void TDM::PrepareCorrection(TDbSession& session, uint32_t emitentID, bool serverSide,
                            uint32_t filialID) {
  // The status change runs before the correction is recorded, both with the same issuer and branch
  // binds and both inside the caller's transaction; row counts are not checked.
  for (const std::string* sql :
       {serverSide ? &kServerCorrectionSql : &kClientCorrectionSql, &kRecordCorrectionSql}) {
    TDbStatement statement(session, *sql);
    statement.Param("EMITENTID").SetInteger(emitentID);
    statement.Param("FILIALID").SetInteger(filialID);
    statement.Execute();
  }
}

// The client and server version texts share the qm_site row and its missing-row message.
std::string TDM::GetDatabaseVersion(TDbSession& session) {
  return FirstText(session, "SELECT client_version FROM qm_site WHERE site_id = 1", kNoSiteRow);
}

std::string TDM::GetServerDatabaseVersion(TDbSession& session) {
  return FirstText(session, "SELECT server_version FROM qm_site WHERE site_id = 1", kNoSiteRow);
}

// Always returns true; failures surface as exceptions from the query or from ClientGUIDFromDigits,
// leaving the entries appended so far in the list.
bool TDM::GetClientGUIDs(TDbSession& session, std::vector<TClientGUID>& list) {
  TDbQuery query(session, "SELECT description, client_guid FROM qm_client_guids ORDER BY guid_seq");
  query.Open();
  while (query.Next()) list.push_back({query.AsText(0), ClientGUIDFromDigits(query.AsText(1))});
  return true;
}

// Wraps the statement's own Execute so both overloads share the one retry loop.
void TDM::ExecuteWithDeadlockRetry(TDbStatement& statement) {
  ExecuteWithDeadlockRetry(statement.Session(), [&statement] { statement.Execute(); });
}

void TDM::ExecuteWithDeadlockRetry(TDbSession& session, const std::function<void()>& execute) {
  while (true) {
    try {
      execute();
      return;
    } catch (const EDatabaseError& error) {
      // Any error other than a deadlock, and a deadlock that lost the transaction, is rethrown
      // unchanged.
      if (!error.Deadlock() || error.TransactionLost()) throw;
    }
    // Committing ends the failed attempt's transaction and releases its locks before the pause;
    // the statement then runs in a fresh transaction.
    session.Commit();
    // The generator is reseeded from the wall clock on every pass, so concurrent victims are
    // unlikely to wake together.
    std::minstd_rand random(static_cast<unsigned>(TEnv::Current().WallMicros()));
    // The pause lies between 2000 and 2999 ms; for example, a draw of 4321 gives 2000 + 321 = 2321
    // ms.
    SleepMs(2000 + static_cast<unsigned>(random() % 1000));
  }
}

void TDM::WriteLogEntry(TDbSession& session, TLoggingLevel level, double utcTime,
                        uint32_t emitentID, uint32_t filialID, const std::string& source,
                        const std::string& text) {
  TDbStatement statement(session,
                         "INSERT INTO qm_log (logged_at, log_level, emitent_id, filial_id, source, "
                         "message) VALUES (:LOGGEDAT, :LOGLEVEL, :EMITENTID, :FILIALID, :SOURCE, "
                         ":MESSAGE)");
  // The time is stored as given, so the caller must pass UTC.
  statement.Param("LOGGEDAT").SetDateTime(utcTime);
  statement.Param("LOGLEVEL").SetInteger(static_cast<int64_t>(level));
  statement.Param("EMITENTID").SetInteger(emitentID);
  statement.Param("FILIALID").SetInteger(filialID);
  statement.Param("SOURCE").SetText(source);
  statement.Param("MESSAGE").SetText(text);
  statement.Execute();
}

std::string TDM::StateDisplayText(std::optional<int64_t> value) {
  if (!value) return "Not compared";
  switch (*value) {
    case 1:
      return "Equal";
    case 2:
      return "Only in the first export";
    case 3:
      return "Only in the second export";
    case 4:
      return "Different";
    // Any other number, such as 0 or 5, shows as an unknown state instead of raising an error.
    default:
      return "Unknown state";
  }
}

std::string ClientGUIDFromDigits(std::string_view digits) {
  // The digits are the GUID's memory layout, as the database stores it.
  TGUID guid{};
  std::string bytes;
  // An empty text skips the conversion and keeps the value-initialised GUID.
  if (!digits.empty()) {
    // Exactly 32 digits are required, which HexToBytes turns into 16 bytes; odd or non-hex input
    // is rejected with the offending text quoted.
    if (digits.size() != 32 || !HexToBytes(digits, bytes))
      throw EConvertError("\"" + std::string(digits) +
                          "\" is not a client GUID of 32 hexadecimal digits");
    // The bytes are copied in stored order, which the database keeps as the GUID's memory layout.
    std::copy(bytes.begin(), bytes.end(), guid.begin());
  }
  return GUIDToText(guid);
}

// Each row gets its own descriptor, appended only after ReadRegistryRow succeeds, so an exception
// leaves the list holding only the earlier, complete rows.
void AppendRegistryRows(TDbQuery& query, TExportFileList& list) {
  query.Open();
  while (query.Next()) {
    // A row that is refused must not leave a half-filled descriptor behind.
    auto descriptor = std::make_unique<TExportFile>();
    ReadRegistryRow(query, *descriptor);
    list.Append(std::move(descriptor));
  }
}

}  // namespace Quillomar
