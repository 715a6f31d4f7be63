// The fixed-table steps of an import: the report tables become report lines,
// and four fixed tables are written with fixed statements.

#include <cmath>
#include <optional>

#include "container/oracle_number.h"
#include "db/sql/statement.h"
#include "jobs/export_macros.h"
#include "jobs/import_rows.h"
#include "jobs/import_texts.h"
#include "jobs/importer.h"
#include "jobs/macro_processor.h"
#include "jobs/report_line.h"
#include "platform/hex.h"

namespace Quillomar {
namespace {

constexpr const char* kLogSource = "Importer";

// How a fixed statement takes a value of its row.
enum class TBindAs { UNUSED, TEXT, DATE, WHOLE, EXACT };
// What a NULL number is bound as.
enum class TNullAs { NULL_VALUE, ZERO, MINUS_ONE };

// One export field of a fixed step. Storage picks how the field is read and bound, and it must
// match the export (CheckLayout). As matters only for number columns, where WHOLE binds a rounded
// integer and anything else binds decimal text. Null picks what a null number becomes.
struct TFixedColumn {
  const char* Param;  // nullptr for a value that is read and not bound
  uint8_t Storage;
  TBindAs As;
  TNullAs Null = TNullAs::NULL_VALUE;
};

// Columns are listed in export field order, because they both give the expected layout and are
// read one after another.
struct TFixedStep {
  std::string_view Table;
  std::string_view Sql;
  std::vector<TFixedColumn> Columns;
};

constexpr uint8_t kText = kStorageText;
constexpr uint8_t kNumber = kStorageNumber;
constexpr uint8_t kDate = kStorageDateTime;

// Built once on first call. The first two number fields are read and skipped, so the rates table
// must have ten fields.
const TFixedStep& RatesStep() {
  static const TFixedStep step{kRatesTable,
                               kRatesSql,
                               {{nullptr, kNumber, TBindAs::UNUSED},
                                {nullptr, kNumber, TBindAs::UNUSED},
                                {"CURRENCY", kText, TBindAs::TEXT},
                                {"BASE_CURRENCY", kText, TBindAs::TEXT},
                                {"SCALE", kNumber, TBindAs::WHOLE},
                                {"RATE", kNumber, TBindAs::EXACT},
                                {"SPREAD", kNumber, TBindAs::EXACT},
                                {"VALID_FROM", kDate, TBindAs::DATE},
                                {"VALID_TO", kDate, TBindAs::DATE},
                                {"PUBLISHED_ON", kDate, TBindAs::DATE}}};
  return step;
}

const TFixedStep& LimitsStep() {
  static const TFixedStep step = [] {
    TFixedStep s{kLimitsTable, kLimitsSql, {}};
    // Null identifiers bind 0 rather than NULL, as do the null amounts below.
    for (const char* name : {"LIMIT_ID", "EMITENT_ID", "FILIAL_ID", "LIMIT_KIND"})
      s.Columns.push_back({name, kNumber, TBindAs::WHOLE, TNullAs::ZERO});
    for (const char* name : {"DAY_LIMIT", "MONTH_LIMIT", "YEAR_LIMIT", "SINGLE_LIMIT", "USED_DAY",
                             "USED_MONTH", "USED_YEAR"})
      s.Columns.push_back({name, kNumber, TBindAs::EXACT, TNullAs::ZERO});
    return s;
  }();
  return step;
}

const TFixedStep& TariffsStep() {
  static const TFixedStep step = [] {
    TFixedStep s{kTariffsTable,
                 kTariffsSql,
                 {{"TARIFF_CODE", kText, TBindAs::TEXT},
                  {"TARIFF_NAME", kText, TBindAs::TEXT},
                  {"VALID_FROM", kDate, TBindAs::DATE},
                  {"EMITENT_ID", kNumber, TBindAs::WHOLE, TNullAs::ZERO},
                  {"FILIAL_ID", kNumber, TBindAs::WHOLE, TNullAs::ZERO},
                  {"TARIFF_KIND", kNumber, TBindAs::WHOLE, TNullAs::MINUS_ONE}}};
    // Twenty fee fields follow the six fixed ones and bind as decimal text. A null fee stays NULL,
    // while a null TARIFF_KIND binds -1.
    static const char* const kFees[] = {"FEE_01", "FEE_02", "FEE_03", "FEE_04", "FEE_05",
                                        "FEE_06", "FEE_07", "FEE_08", "FEE_09", "FEE_10",
                                        "FEE_11", "FEE_12", "FEE_13", "FEE_14", "FEE_15",
                                        "FEE_16", "FEE_17", "FEE_18", "FEE_19", "FEE_20"};
    for (const char* name : kFees) s.Columns.push_back({name, kNumber, TBindAs::EXACT});
    return s;
  }();
  return step;
}

// The summary table: a code, the issuer and branch numbers, the day, the
// account, the item count, the closed and open flags, the closing day (not
// used) and the total.
const std::vector<uint8_t>& SummaryLayout() {
  // Ten fields, in the order ApplyFixedTable1 reads them.
  static const std::vector<uint8_t> layout = {kText,   kNumber, kNumber, kDate, kNumber,
                                              kNumber, kNumber, kNumber, kDate, kNumber};
  return layout;
}

std::optional<size_t> FindTable(TExportReader& reader, std::string_view name) {
  // Returns the first table of that name, or nothing when the export has none.
  for (size_t t = 0; t < reader.FileHeader().Tables.size(); ++t)
    if (reader.TableNames(t).Name == name) return t;
  return std::nullopt;
}

bool SameStorage(uint8_t stored, uint8_t wanted) {
  // A wanted text field also accepts char storage; every other storage must match exactly.
  if (wanted == kText) return stored == kStorageText || stored == kStorageChar;
  return stored == wanted;
}

void CheckLayout(TExportReader& reader, size_t table, const std::vector<uint8_t>& layout) {
  const TTableHeader& header = reader.FileHeader().Tables[table];
  std::string name = reader.TableNames(table).Name;
  // The count is checked before the fields, so the per-field loop never indexes past either list.
  // A mismatch names the 0-based field index and the field's name.
  if (header.Fields.size() != layout.size())
    throw TImporter::EImportError("Table \"" + name + "\" has " +
                                  std::to_string(header.Fields.size()) + " fields, not " +
                                  std::to_string(layout.size()));
  for (size_t f = 0; f < layout.size(); ++f)
    if (!SameStorage(header.Fields[f].StorageType, layout[f]))
      throw TImporter::EImportError("Table \"" + name + "\", field " + std::to_string(f) + " (\"" +
                                    reader.FieldNames(table, f).Name + "\") has storage type " +
                                    std::to_string(header.Fields[f].StorageType) + ", not " +
                                    std::to_string(layout[f]));
}

// A number rounded to a whole number, half away from zero.
int64_t WholeNumber(const TOraNumber& number, const std::string& place) {
  // roundl rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3. A NaN fails both
  // comparisons, so it is rejected along with values outside the signed 64-bit range.
  long double value = std::roundl(NumberToFloat(number.data()));
  if (!(value >= -9223372036854775807.0L && value <= 9223372036854775807.0L))
    throw TImporter::EImportError(place + ": " + NumberToText(number.data()) +
                                  " is not a 64-bit whole number");
  return static_cast<int64_t>(value);
}

std::string RowPlace(const std::string& table, uint64_t row) {
  // Rows are reported 1-based: index 0 is "row 1".
  return "Table \"" + table + "\", row " + std::to_string(row + 1);
}

// Runs one fixed-table step: the table's rows are read in field order and
// each is handed to `apply`; a failure is logged and raised.
template <class Apply>
void RunFixedStep(TImporter& importer, const THomeDirConfig& homeDir, TExportReader& reader,
                  TImportRowLists& rowLists, std::string_view table,
                  const std::vector<uint8_t>& layout, std::string_view sql, const Apply& apply) {
  std::string name(table);
  try {
    std::optional<size_t> index = FindTable(reader, table);
    // A missing or empty table ends the step before the layout is checked or any statement is
    // prepared.
    if (!index || rowLists[*index]->Count() == 0) {
      importer.LogMessage(TLoggingLevel::DEBUG, &homeDir, kLogSource,
                          "No rows of table " + name + " to apply");
      return;
    }
    // The layout is checked before the statement is built, so a mismatched export fails before any
    // SQL is prepared.
    CheckLayout(reader, *index, layout);
    TDbStatement statement(importer.Session(), sql);
    TImportRowLoader loader(reader, *rowLists[*index]);
    uint64_t applied = 0;
    for (uint64_t r = 0; r < rowLists[*index]->Count(); ++r)
      if (apply(statement, loader.Load(r), RowPlace(name, r))) {
        statement.Execute();
        ++applied;
      }
    importer.LogMessage(TLoggingLevel::DEBUG, &homeDir, kLogSource,
                        "Table " + name + ": " + std::to_string(applied) + " rows applied");
  } catch (const std::exception& error) {
    // Any failure, including a single row's, is logged as critical and rethrown, so the step stops
    // at the first bad row. Report tables instead log the error and go on.
    importer.LogMessage(TLoggingLevel::CRITICAL, &homeDir, kLogSource,
                        "Applying table " + name + " failed: " + error.what());
    throw;
  }
}

void RunDescribedStep(TImporter& importer, const THomeDirConfig& homeDir, TExportReader& reader,
                      TImportRowLists& rowLists, const TFixedStep& step) {
  std::vector<uint8_t> layout;
  // The expected layout is the columns' storage types in order.
  for (const TFixedColumn& column : step.Columns) layout.push_back(column.Storage);
  // One decode buffer is reused for every text field of every row.
  std::string text;
  RunFixedStep(importer, homeDir, reader, rowLists, step.Table, layout, step.Sql,
               [&](TDbStatement& statement, TRowDataHandler& row, const std::string& place) {
                 for (const TFixedColumn& column : step.Columns) {
                   // Every field is read, whether it is bound or not, because reads move through
                   // the row in field order. Skipping a read would shift every later column.
                   switch (column.Storage) {
                     case kText: {
                       std::string_view bytes = row.ReadTextView();
                       if (!column.Param) break;
                       reader.CodePage().Decode(bytes, text, [&] { return place; });
                       if (text.empty())
                         statement.Param(column.Param).SetNull();
                       else
                         statement.Param(column.Param).SetText(text);
                       break;
                     }
                     case kDate: {
                       double value = row.ReadDateTime();
                       if (!column.Param) break;
                       if (value == 0.0)
                         statement.Param(column.Param).SetNull();
                       else
                         statement.Param(column.Param).SetDateTime(value);
                       break;
                     }
                     default: {
                       TOraNumber number = row.ReadNumber();
                       if (!column.Param) break;
                       TDbParam& param = statement.Param(column.Param);
                       // A null number binds according to the column: NULL, or 0 for limits and
                       // identifiers, or -1 for TARIFF_KIND.
                       if (IsNullNumber(number.data())) {
                         if (column.Null == TNullAs::NULL_VALUE)
                           param.SetNull();
                         else
                           param.SetInteger(column.Null == TNullAs::ZERO ? 0 : -1);
                       } else if (column.As == TBindAs::WHOLE) {
                         // Whole columns round, so 12.5 binds 13. An out-of-range value throws and
                         // stops the step.
                         param.SetInteger(WholeNumber(number, place));
                       } else {
                         // Other numbers bind as the number's decimal text rather than as a float.
                         param.SetDecimal(NumberToText(number.data()));
                       }
                     }
                   }
                 }
                 // Every row of a described step is executed.
                 return true;
               });
}

}  // namespace

void TImporter::ApplyReportTables(const THomeDirConfig& homeDir, TExportReader& reader,
                                  const std::string& versionText, TImportRowLists& rowLists) {
  // The version is converted once and used for every line written.
  int64_t version = VersionTextToNumber(versionText);
  bool found = false;
  CSVReportLine line;
  std::string text;
  for (size_t t = 0; t < reader.FileHeader().Tables.size(); ++t) {
    std::string name = reader.TableNames(t).Name;
    bool report = false;
    // A table is a report table when its name matches any entry of kReportTables; other tables are
    // skipped.
    for (std::string_view table : kReportTables) report = report || table == name;
    if (!report) continue;
    found = true;
    TExportReader::TRowList& rows = *rowLists[t];
    if (rows.Count() == 0) {
      LogMessage(TLoggingLevel::DEBUG, &homeDir, kLogSource, "Report table " + name + " is empty");
      continue;
    }
    const TTableHeader& header = reader.FileHeader().Tables[t];
    TImportRowLoader loader(reader, rows);
    for (uint64_t r = 0; r < rows.Count(); ++r) {
      try {
        // The line is cleared for each row so that no value carries over from the previous row.
        line.Clear();
        line.ReportTable = name;
        TRowDataHandler& row = loader.Load(r);
        for (size_t f = 0; f < header.Fields.size(); ++f) {
          const std::string& column = reader.FieldNames(t, f).Name;
          // TextMember gives nullptr for a column the line does not hold. The field is still read
          // so that later fields stay aligned.
          std::optional<std::string>* member = line.TextMember(column);
          switch (header.Fields[f].StorageType) {
            case kStorageText:
              reader.CodePage().Decode(row.ReadTextView(), text, [&] {
                return RowPlace(name, r) + ", field \"" + column + "\"";
              });
              if (member) *member = text;
              break;
            case kStorageNumber: {
              TOraNumber number = row.ReadNumber();
              // A null number leaves the member unset rather than empty.
              if (member && !IsNullNumber(number.data())) *member = NumberToText(number.data());
              break;
            }
            case kStorageDateTime: {
              double value = row.ReadDateTime();
              // Only LINE_DATE is kept; any other date field is read and dropped.
              if (column == "LINE_DATE") line.LineDate = value;
              break;
            }
            case kStorageBinary: {
              // The buffer has room for kMaxBinaryLength bytes. A longer stored value is an error
              // for the row, and a zero length leaves the member unset.
              std::string bytes(kMaxBinaryLength, '\0');
              uint16_t length = row.ReadBytes(bytes.data(), bytes.size());
              if (length > kMaxBinaryLength)
                throw TImporter::EImportError(RowPlace(name, r) + ", field \"" + column +
                                              "\" holds more than 4096 bytes");
              bytes.resize(length);
              if (member && length > 0) *member = BytesToHex(bytes);
              break;
            }
            default:
              // Any other storage type fails the row.
              throw TImporter::EImportError(RowPlace(name, r) + ", field \"" + column +
                                            "\" has storage type " +
                                            std::to_string(header.Fields[f].StorageType) +
                                            ", which a report line cannot hold");
          }
        }
        std::string problem;
        // A line that WriteReportLine refuses is logged as a warning with its reason, and the loop
        // goes on with the next row.
        if (!WriteReportLine(line, homeDir, Session(), version, problem))
          LogMessage(TLoggingLevel::WARNING, &homeDir, kLogSource,
                     "Report line " + line.Label() + " not written: " + problem);
      } catch (const std::exception& error) {
        // Per-row catch: a bad row is logged as critical and the loop moves to the next row,
        // unlike the fixed steps.
        LogMessage(TLoggingLevel::CRITICAL, &homeDir, kLogSource, error.what());
      }
    }
  }
  // found is set by the first report table whatever its row count, so an export whose report
  // tables are all empty still logs them as applied.
  LogMessage(TLoggingLevel::DEBUG, &homeDir, kLogSource,
             found ? "Report tables applied" : "The export holds no report table");
}

void TImporter::ApplyFixedTable1(const THomeDirConfig& homeDir, TExportReader& reader,
                                 const std::string& /*versionText*/, TImportRowLists& rowLists) {
  std::string text;
  // The summary step reads each row by hand instead of through a TFixedStep, because whether a row
  // is written depends on two of its flags.
  RunFixedStep(*this, homeDir, reader, rowLists, kSummaryTable, SummaryLayout(), kSummarySql,
               [&](TDbStatement& statement, TRowDataHandler& row, const std::string& place) {
                 // The code is decoded first, as field 0.
                 reader.CodePage().Decode(row.ReadTextView(), text, [&] { return place; });
                 int64_t whole[7];
                 TOraNumber total{};
                 double day = 0;
                 // Values 2 and 3, the day, values 5 to 8, the unused day, the total.
                 whole[0] = WholeNumber(row.ReadNumber(), place);
                 whole[1] = WholeNumber(row.ReadNumber(), place);
                 day = row.ReadDateTime();
                 for (int i = 2; i < 6; ++i) whole[i] = WholeNumber(row.ReadNumber(), place);
                 // The closing day is read only to move past it.
                 row.ReadDateTime();
                 total = row.ReadNumber();
                 int64_t closedFlag = whole[4], openFlag = whole[5];
                 bool closed = closedFlag == 1 && openFlag == 0;
                 // Only the flag pairs (1,0), closed, and (0,1), open, are written. A pair such as
                 // (0,0) or (1,1) returns false, and the row is skipped and not counted.
                 if (!closed && !(closedFlag == 0 && openFlag == 1)) return false;
                 // The account and branch bind as decimal text of the whole number; the issuer and
                 // item count bind as integers.
                 statement.Param("ACCOUNT_NO").SetDecimal(std::to_string(whole[2]));
                 statement.Param("ITEM_COUNT").SetInteger(whole[3]);
                 statement.Param("CLOSED").SetInteger(closed ? 1 : 0);
                 // A closed row, or a null total, binds a total of 0; an open row keeps the
                 // decimal total.
                 if (closed || IsNullNumber(total.data()))
                   statement.Param("TOTAL").SetInteger(0);
                 else
                   statement.Param("TOTAL").SetDecimal(NumberToText(total.data()));
                 // The day binds as text from MacroDateTimeText, not as a date parameter.
                 statement.Param("SUMMARY_DATE").SetText(MacroDateTimeText(day));
                 statement.Param("FILIAL_ID").SetDecimal(std::to_string(whole[1]));
                 statement.Param("EMITENT_ID").SetInteger(whole[0]);
                 statement.Param("CODE").SetText(text);
                 return true;
               });
}

// Fixed tables 2 to 4 are the rates, limits and tariffs steps.
void TImporter::ApplyFixedTable2(const THomeDirConfig& homeDir, TExportReader& reader,
                                 const std::string& /*versionText*/, TImportRowLists& rowLists) {
  RunDescribedStep(*this, homeDir, reader, rowLists, RatesStep());
}

void TImporter::ApplyFixedTable3(const THomeDirConfig& homeDir, TExportReader& reader,
                                 const std::string& /*versionText*/, TImportRowLists& rowLists) {
  RunDescribedStep(*this, homeDir, reader, rowLists, LimitsStep());
}

void TImporter::ApplyFixedTable4(const THomeDirConfig& homeDir, TExportReader& reader,
                                 const std::string& /*versionText*/, TImportRowLists& rowLists) {
  RunDescribedStep(*this, homeDir, reader, rowLists, TariffsStep());
}

}  // namespace Quillomar
