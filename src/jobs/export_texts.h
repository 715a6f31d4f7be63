#pragma once
// The fixed texts shared by the exporter, the importer, the comparison, the
// capture generator and the reference deployment's SQL.

#include <array>
#include <cstdint>
#include <string_view>

namespace Quillomar {

// Macro names of source and post-export SQL. Braces with a QM: tag occur in
// no ordinary SQL text outside a string literal, so replacing every
// occurrence never touches a statement's own words.
inline constexpr std::string_view kMacroEmitentID = "{QM:EmitentID}";
inline constexpr std::string_view kMacroFilialID = "{QM:FilialID}";
inline constexpr std::string_view kMacroChangeID = "{QM:ChangeID}";
inline constexpr std::string_view kMacroClientGUID = "{QM:ClientGUID}";
inline constexpr std::string_view kMacroFilterFrom = "{QM:FilterFrom}";
inline constexpr std::string_view kMacroFilterTo = "{QM:FilterTo}";
inline constexpr std::string_view kMacroFilterFromDay = "{QM:FilterFromDay}";
inline constexpr std::string_view kMacroFilterToNextDay = "{QM:FilterToNextDay}";
inline constexpr std::string_view kMacroConstant = "{QM:Constant}";

// Date macros are filled in this form, which SQLite compares as text and
// PostgreSQL reads as a timestamp literal.
inline constexpr std::string_view kMacroDateTimeFormat = "YYYY-MM-DD HH:MM:SS";

// Row-kind columns an incremental source query returns after its fields: the
// flag and the change numbers of the row's last insert, update and delete.
inline constexpr std::string_view kRowFlagColumn = "QM_ROW_FLAG";
inline constexpr std::string_view kInsertChangeColumn = "QM_INSERT_CHANGE";
inline constexpr std::string_view kUpdateChangeColumn = "QM_UPDATE_CHANGE";
inline constexpr std::string_view kDeleteChangeColumn = "QM_DELETE_CHANGE";
inline constexpr std::array<std::string_view, 4> kRowKindColumns = {
    kRowFlagColumn, kInsertChangeColumn, kUpdateChangeColumn, kDeleteChangeColumn};

// The value of kMacroConstant.
inline constexpr std::string_view kMacroConstantValue = "QUILLOMAR";

// Tables of report data that a client whose meta configuration's client
// version is below 5.12 cannot produce yet; the exporter leaves them out for
// such a client and the importer applies them on its own.
inline constexpr std::array<std::string_view, 4> kVersionExcludedTables = {
    "QM_REPORT_STATE", "QM_REPORT_ACCOUNTS", "QM_REPORT_OPERATIONS", "QM_REPORT_SUMMARY"};
// The version number (5.12) from which a client sends those tables.
inline constexpr int64_t kReportTablesVersion = 50012;

// A client always reports its own site row under this table name, whatever
// source the meta configuration gives, from the site table every site
// database has; no post-export SQL runs for it.
inline constexpr std::string_view kClientSiteTable = "QM_SITE_STATE";
inline constexpr std::string_view kClientSiteQuery =
    "SELECT emitent_id, filial_id, client_version, server_version FROM qm_site";

// Messages.
inline constexpr std::string_view kVersionTextMessage =
    "A version text must be digits and dots such as 5.12.3, not";
inline constexpr std::string_view kEmptyMacroNameMessage = "A macro needs a name";

}  // namespace Quillomar
