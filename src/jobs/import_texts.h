#pragma once
// The fixed texts of the importer that the merge shares: the special tables
// of a received export, the tables committed as they go on a server, the
// protected tables, and the SQL of the report-line operation and of the
// fixed-table steps. The tables these statements write are part of the
// reference deployment (deploy/sql/fixed-tables-*.sql).

#include <array>
#include <string_view>

#include "jobs/export_texts.h"

namespace Quillomar {

// The three report tables: their rows become report lines.
inline constexpr std::array<std::string_view, 3> kReportTables = {
    kVersionExcludedTables[0], kVersionExcludedTables[1], kVersionExcludedTables[2]};
// The summary table of the first fixed-table step.
inline constexpr std::string_view kSummaryTable = kVersionExcludedTables[3];
// The four tables the importer never applies as ordinary tables.
inline constexpr const std::array<std::string_view, 4>& kSpecialImportTables =
    kVersionExcludedTables;

// The source tables of the other three fixed-table steps, which only the
// merge runs; an ordinary import applies them like any other table.
inline constexpr std::string_view kRatesTable = "QM_RATES";
inline constexpr std::string_view kLimitsTable = "QM_LIMITS";
inline constexpr std::string_view kTariffsTable = "QM_TARIFFS";

// Tables a server commits every second while it applies them, so that a
// long table does not hold its locks for the whole import.
inline constexpr std::array<std::string_view, 1> kPeriodicCommitTables = {"T_PAYMENT"};

// Tables whose rows the automatic merge never deletes.
inline constexpr std::array<std::string_view, 2> kProtectedTables = {"T_CUSTOMER", "T_ACCOUNT"};

// The report-line operation: one statement whose ending depends on whether
// the line is the importing site's own, and for its own lines on the
// version of the database (see kReportOwnLineVersion).
inline constexpr std::string_view kReportLineInsert =
    "INSERT INTO qm_report_lines (report_table, emitent_id, filial_id, line_code, line_date, "
    "line_name, amount, quantity, reference) VALUES (:REPORT_TABLE, :EMITENT_ID, :FILIAL_ID, "
    ":LINE_CODE, :LINE_DATE, :LINE_NAME, :AMOUNT, :QUANTITY, :REFERENCE) "
    "ON CONFLICT (report_table, emitent_id, filial_id, line_code) DO ";
// Lines of other sites: what this site has is kept.
inline constexpr std::string_view kReportOtherLineEnding = "NOTHING";
// The site's own lines replace what it has; from kReportOwnLineVersion on
// the quantity too, which older databases do not report.
inline constexpr std::string_view kReportOwnLineEnding =
    "UPDATE SET line_date = excluded.line_date, line_name = excluded.line_name, "
    "amount = excluded.amount, reference = excluded.reference";
inline constexpr std::string_view kReportOwnLineWithQuantityEnding =
    "UPDATE SET line_date = excluded.line_date, line_name = excluded.line_name, "
    "amount = excluded.amount, quantity = excluded.quantity, reference = excluded.reference";
inline constexpr int64_t kReportOwnLineVersion = kReportTablesVersion;

// The first fixed-table step: the summary rows whose state pair is (0, 1)
// (open) or (1, 0) (closed); a closed row's total is 0.
inline constexpr std::string_view kSummarySql =
    "INSERT INTO qm_summary (account_no, item_count, closed, total, summary_date, filial_id, "
    "emitent_id, code) VALUES (:ACCOUNT_NO, :ITEM_COUNT, :CLOSED, :TOTAL, :SUMMARY_DATE, "
    ":FILIAL_ID, :EMITENT_ID, :CODE) ON CONFLICT (code, emitent_id, filial_id) DO UPDATE SET "
    "account_no = excluded.account_no, item_count = excluded.item_count, closed = "
    "excluded.closed, total = excluded.total, summary_date = excluded.summary_date";

inline constexpr std::string_view kRatesSql =
    "INSERT INTO qm_rates (currency, base_currency, scale, rate, spread, valid_from, valid_to, "
    "published_on) VALUES (:CURRENCY, :BASE_CURRENCY, :SCALE, :RATE, :SPREAD, :VALID_FROM, "
    ":VALID_TO, :PUBLISHED_ON) ON CONFLICT (currency, base_currency, valid_from) DO UPDATE SET "
    "scale = excluded.scale, rate = excluded.rate, spread = excluded.spread, valid_to = "
    "excluded.valid_to, published_on = excluded.published_on";

inline constexpr std::string_view kLimitsSql =
    "INSERT INTO qm_limits (limit_id, emitent_id, filial_id, limit_kind, day_limit, month_limit, "
    "year_limit, single_limit, used_day, used_month, used_year) VALUES (:LIMIT_ID, :EMITENT_ID, "
    ":FILIAL_ID, :LIMIT_KIND, :DAY_LIMIT, :MONTH_LIMIT, :YEAR_LIMIT, :SINGLE_LIMIT, :USED_DAY, "
    ":USED_MONTH, :USED_YEAR) ON CONFLICT (limit_id) DO UPDATE SET emitent_id = "
    "excluded.emitent_id, filial_id = excluded.filial_id, limit_kind = excluded.limit_kind, "
    "day_limit = excluded.day_limit, month_limit = excluded.month_limit, year_limit = "
    "excluded.year_limit, single_limit = excluded.single_limit, used_day = excluded.used_day, "
    "used_month = excluded.used_month, used_year = excluded.used_year";

inline constexpr std::string_view kTariffsSql =
    "INSERT INTO qm_tariffs (tariff_code, tariff_name, valid_from, emitent_id, filial_id, "
    "tariff_kind, fee_01, fee_02, fee_03, fee_04, fee_05, fee_06, fee_07, fee_08, fee_09, fee_10, "
    "fee_11, fee_12, fee_13, fee_14, fee_15, fee_16, fee_17, fee_18, fee_19, fee_20) VALUES "
    "(:TARIFF_CODE, :TARIFF_NAME, :VALID_FROM, :EMITENT_ID, :FILIAL_ID, :TARIFF_KIND, :FEE_01, "
    ":FEE_02, :FEE_03, :FEE_04, :FEE_05, :FEE_06, :FEE_07, :FEE_08, :FEE_09, :FEE_10, :FEE_11, "
    ":FEE_12, :FEE_13, :FEE_14, :FEE_15, :FEE_16, :FEE_17, :FEE_18, :FEE_19, :FEE_20) ON CONFLICT "
    "(tariff_code, emitent_id, filial_id) DO UPDATE SET tariff_name = excluded.tariff_name, "
    "valid_from = excluded.valid_from, tariff_kind = excluded.tariff_kind, fee_01 = "
    "excluded.fee_01, fee_02 = excluded.fee_02, fee_03 = excluded.fee_03, fee_04 = "
    "excluded.fee_04, fee_05 = excluded.fee_05, fee_06 = excluded.fee_06, fee_07 = "
    "excluded.fee_07, fee_08 = excluded.fee_08, fee_09 = excluded.fee_09, fee_10 = "
    "excluded.fee_10, fee_11 = excluded.fee_11, fee_12 = excluded.fee_12, fee_13 = "
    "excluded.fee_13, fee_14 = excluded.fee_14, fee_15 = excluded.fee_15, fee_16 = "
    "excluded.fee_16, fee_17 = excluded.fee_17, fee_18 = excluded.fee_18, fee_19 = "
    "excluded.fee_19, fee_20 = excluded.fee_20";

}  // namespace Quillomar
