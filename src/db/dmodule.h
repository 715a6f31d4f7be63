#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/export_file.h"
#include "db/sql/session.h"
#include "persist/config.h"

namespace Quillomar {

class TDbQuery;
class TDbStatement;

// The fixed database operations of the exchange: export identities, change
// numbers, the outgoing and incoming registries, site numbers, version texts,
// client GUIDs and the deadlock retry. Every operation takes the session to
// use, prepares its own statement and frees it before returning; none
// commits or rolls back except the deadlock retry, so callers wrap changes
// in a transaction of their own.
class TDM {
 public:
  // One entry of the client GUID list.
  struct TClientGUID {
    std::string Description;
    std::string ClientGUID;  // braced form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
  };

  // Outgoing registry.
  std::string GetNewExportID(TDbSession& session);
  // The bound of an export's changes (its ChangeID): every change numbered
  // at or below it is committed, or rolled back, already, and every change
  // committed afterwards gets a larger number. An incremental export that
  // takes the changes above the previous export's ChangeID therefore skips
  // none; a change committed between taking the bound and reading the rows
  // may come once more in the next export.
  uint64_t GetCurrentChangeID(TDbSession& session);
  // False, leaving the descriptor untouched, when there is no such export.
  bool FindExport(TDbSession& session, const std::string& exportID, TExportFile& descriptor);
  bool FindLastExport(TDbSession& session, uint32_t emitentID, uint32_t filialID,
                      TExportFile& descriptor);
  // Inserts the descriptor, or replaces every field of the export with the
  // same ExportID.
  bool RegisterExport(TDbSession& session, const TExportFile& descriptor);
  bool SetExportStatus(TDbSession& session, const std::string& exportID, TExportStatus status);
  // Appends one descriptor per registered export of the site in that status,
  // in registration order; the list is not emptied first.
  void ListExports(TDbSession& session, uint32_t emitentID, uint32_t filialID, TExportStatus status,
                   TExportFileList& list);

  // Incoming registry, same shapes.
  bool FindReceivedExport(TDbSession& session, const std::string& exportID,
                          TExportFile& descriptor);
  bool FindLastReceivedExport(TDbSession& session, uint32_t emitentID, uint32_t filialID,
                              TExportFile& descriptor);
  bool RegisterReceivedExport(TDbSession& session, const TExportFile& descriptor);
  bool SetReceivedExportStatus(TDbSession& session, const std::string& exportID,
                               TExportStatus status);

  // The database's own issuer and branch numbers.
  void GetSiteIDs(TDbSession& session, uint32_t& emitentID, uint32_t& filialID);
  // Drops the site's exports that were never sent from the exchange (client)
  // or that the client never fetched (server), and records the correction.
  void PrepareCorrection(TDbSession& session, uint32_t emitentID, bool serverSide,
                         uint32_t filialID);
  std::string GetDatabaseVersion(TDbSession& session);
  std::string GetServerDatabaseVersion(TDbSession& session);
  // Appends the list's entries; a GUID column that is neither empty nor 32
  // hexadecimal digits raises EConvertError.
  bool GetClientGUIDs(TDbSession& session, std::vector<TClientGUID>& list);

  // Runs the statement; when it is chosen as a deadlock victim, commits the
  // session, pauses 2000 + (random mod 1000) ms and runs it again, without
  // limit. A deadlock that cost the transaction earlier work is raised
  // instead: running the one statement again would not bring that back.
  void ExecuteWithDeadlockRetry(TDbStatement& statement);
  void ExecuteWithDeadlockRetry(TDbSession& session, const std::function<void()>& execute);

  // Marks the changes of the session's current transaction as applied by
  // replication (replicated true) or as made here (false). The capture
  // triggers record the mark with each change, and the incremental exports
  // leave marked changes out, so nothing is sent back to the site it came
  // from. On PostgreSQL the mark is a transaction-local setting and ends with
  // the transaction; on SQLite, which has one writer at a time, it is a
  // marker row written in the transaction, so the caller clears it (false)
  // before committing. Call it after starting the transaction.
  void MarkReplicatedChanges(TDbSession& session, bool replicated = true);

  // Adds an entry to the database's log (qm_log); the caller commits.
  void WriteLogEntry(TDbSession& session, TLoggingLevel level, double utcTime, uint32_t emitentID,
                     uint32_t filialID, const std::string& source, const std::string& text);

  // Text shown for a comparison state (1 equal, 2 and 3 present on one side
  // only, 4 different) and for none.
  static std::string StateDisplayText(std::optional<int64_t> value);
};

// The 32 hexadecimal digits of a GUID's memory layout in the braced form; an
// empty text gives the all-zero GUID.
std::string ClientGUIDFromDigits(std::string_view digits);

// The registry columns, in the order of the descriptor's fields that the
// find operations fill; every read and the registration use this one list.
inline constexpr const char* kRegistryColumns =
    "export_id, emitent_id, filial_id, export_type, status, change_id, export_date, "
    "prev_export_id, filter_date_from, filter_date_to, gmt_bias";

// Runs a query that selects kRegistryColumns and appends one descriptor per
// row. A row with an unknown status or type ordinal is refused, and the list
// keeps only the rows read before it.
void AppendRegistryRows(TDbQuery& query, TExportFileList& list);

}  // namespace Quillomar
