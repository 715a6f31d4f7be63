#pragma once
// The fixed texts shared by the exporter, the importer, the comparison, the
// capture generator and the reference deployment's SQL.

#include <array>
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

}  // namespace Quillomar
