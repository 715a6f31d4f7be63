// quillomar diff FIRST SECOND [--json] [--rows]: compares two exports of the
// same tables row by row by primary key and prints, per table, how many rows
// are equal, different, only in the first and only in the second export;
// with --rows also the differing rows' values side by side. The exit code
// follows diff(1): 0 when the exports hold the same rows, 1 when they
// differ, 2 on any error.

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_registry.h"
#include "cli/json_report.h"
#include "compare/compare_exports.h"
#include "container/advreader.h"
#include "container/oracle_number.h"
#include "platform/exception.h"
#include "platform/utf8.h"

namespace Quillomar::Cli {
namespace {

using TJson = nlohmann::ordered_json;

// Returned as a process exit code by throwing CLI::RuntimeError from the callback; the "same rows"
// case throws nothing, so the exit code is 0.
constexpr int kExitDifferent = 1;
constexpr int kExitTrouble = 2;

// Filled in by the parser options declared in Install and read by the callback through a shared
// pointer; the code page defaults to TCodePage::kDefaultName.
struct TDiffOptions {
  std::string first;
  std::string second;
  bool json = false;
  bool rows = false;
  std::string codePage = std::string(TCodePage::kDefaultName);
};

struct TCounts {
  uint64_t equal = 0, different = 0, onlyFirst = 0, onlySecond = 0;
};

// Tallies one table's records by state; any state other than EQUAL, DIFFERENT or ONLY_FIRST falls
// to the default branch and is counted as only-second.
TCounts Count(const TVisualRecordList& records) {
  TCounts counts;
  for (const TVisualRecord& record : records) {
    switch (record.State) {
      case TVisualRecord::EQUAL:
        ++counts.equal;
        break;
      case TVisualRecord::DIFFERENT:
        ++counts.different;
        break;
      case TVisualRecord::ONLY_FIRST:
        ++counts.onlyFirst;
        break;
      default:
        ++counts.onlySecond;
        break;
    }
  }
  return counts;
}

// Any state other than DIFFERENT or ONLY_FIRST gets the default name; the callers here pass only
// records for which IsDifference holds.
const char* StateName(uint8_t state) {
  switch (state) {
    case TVisualRecord::DIFFERENT:
      return "DIFFERENT";
    case TVisualRecord::ONLY_FIRST:
      return "ONLY_FIRST";
    default:
      return "ONLY_SECOND";
  }
}

// A row's values: numbers exactly, the rest as the readers show them.
std::vector<std::string> RowValues(TTableReader& table, int32_t row) {
  std::vector<std::string> values;
  // A negative index marks a side the record lacks, as in ONLY_FIRST or ONLY_SECOND; the empty
  // result becomes JSON null in ValuesJson and a blank column in PrintRowText.
  if (row < 0) return values;
  // Moves the reader's current row, so each call repositions the shared reader before reading the
  // fields.
  table.SetRow(static_cast<uint64_t>(row));
  for (size_t f = 0; f < table.FieldCount(); ++f) {
    if (table.FieldType(f) == kStorageNumber) {
      TOraNumber number = table.FieldNumber(f);
      // Numbers are printed through NumberToText on their raw bytes; a null number prints as the
      // text NULL.
      values.push_back(IsNullNumber(number.data()) ? "NULL" : NumberToText(number.data()));
    } else {
      values.push_back(table.FieldAsText(f));
    }
  }
  return values;
}

TJson ValuesJson(const std::vector<std::string>& values) {
  // An empty vector means the side is absent and becomes null, as in "Second": null for an
  // ONLY_FIRST row.
  if (values.empty()) return nullptr;
  return TJson(values);
}

TJson RowJson(TTableReader& first, TTableReader& second, const TVisualRecord& record) {
  TJson json;
  json["State"] = StateName(record.State);
  // Negative indices become JSON null rather than a number.
  json["FirstRow"] = record.FirstIndex < 0 ? TJson(nullptr) : TJson(record.FirstIndex);
  json["SecondRow"] = record.SecondIndex < 0 ? TJson(nullptr) : TJson(record.SecondIndex);
  json["First"] = ValuesJson(RowValues(first, record.FirstIndex));
  json["Second"] = ValuesJson(RowValues(second, record.SecondIndex));
  return json;
}

// Prints a header line, then one line per field of the first export with a name column, the first
// value and the second value, and "| " between them when both sides are present and the values
// differ.
void PrintRowText(TTableReader& first, TTableReader& second, const TVisualRecord& record) {
  std::cout << "  " << StateName(record.State);
  if (record.FirstIndex >= 0) std::cout << "  first row " << record.FirstIndex;
  if (record.SecondIndex >= 0) std::cout << "  second row " << record.SecondIndex;
  std::cout << "\n";
  std::vector<std::string> a = RowValues(first, record.FirstIndex);
  std::vector<std::string> b = RowValues(second, record.SecondIndex);
  // Example: names ID and NAME give nameWidth 4, and first values "2" and "Bob" give valueWidth 3,
  // so the ID line is "    ID" + 4 spaces + "2" + 3 spaces + "  2".
  size_t nameWidth = 0, valueWidth = 0;
  // The names come from the first export only, and f indexes both value vectors, so both tables
  // are read with the same field order.
  for (size_t f = 0; f < first.FieldCount(); ++f) {
    nameWidth = std::max(nameWidth, VisibleText(first.FieldName(f)).size());
    if (f < a.size()) valueWidth = std::max(valueWidth, VisibleText(a[f]).size());
  }
  for (size_t f = 0; f < first.FieldCount(); ++f) {
    std::string name = VisibleText(first.FieldName(f));
    std::string left = f < a.size() ? VisibleText(a[f]) : std::string();
    std::string right = f < b.size() ? VisibleText(b[f]) : std::string();
    // Both sides must be present; for ONLY_FIRST or ONLY_SECOND no marker is shown.
    bool differs = !a.empty() && !b.empty() && a[f] != b[f];
    std::string line = "    " + name + std::string(nameWidth - name.size() + 2, ' ') + left +
                       std::string(valueWidth - left.size() + 1, ' ') + (differs ? "| " : "  ") +
                       right;
    // Drops the trailing padding, so an ONLY_FIRST line ends at its first value.
    line.erase(line.find_last_not_of(' ') + 1);
    std::cout << line << "\n";
  }
}

// Returns true only when no table has a different, only-first or only-second record. Reader and
// comparison errors propagate to the callback, which maps them to exit code 2.
bool RunDiff(const TDiffOptions& options) {
  TCodePage codePage(options.codePage);
  TAdvancedReader first(options.first, codePage);
  TAdvancedReader second(options.second, codePage);
  TComparisonResult result;
  CompareExports(first, second, result);

  bool same = true;
  TJson report;
  report["First"] = options.first;
  report["Second"] = options.second;
  // A placeholder that keeps Same's position among the keys of the ordered JSON; the real value is
  // stored after the loop.
  report["Same"] = true;
  report["Tables"] = TJson::array();
  if (!options.json)
    std::cout << "First   " << VisibleText(options.first) << "\nSecond  "
              << VisibleText(options.second) << "\n";
  for (size_t t = 0; t < result.size(); ++t) {
    TCounts counts = Count(result[t]);
    if (counts.different || counts.onlyFirst || counts.onlySecond) same = false;
    // Table index t is used for both exports and for the comparison result alike, and the name is
    // taken from the first export.
    std::string name = first.Reader().TableNames(t).Name;
    TTableReader& a = first.Table(t);
    TTableReader& b = second.Table(t);
    if (options.json) {
      TJson table;
      table["Index"] = t;
      table["TableName"] = name;
      table["Equal"] = counts.equal;
      table["Different"] = counts.different;
      table["OnlyFirst"] = counts.onlyFirst;
      table["OnlySecond"] = counts.onlySecond;
      // Fields and Rows appear only with --rows; without it, the test checks that Rows is absent.
      if (options.rows) {
        TJson fields = TJson::array();
        for (size_t f = 0; f < a.FieldCount(); ++f) fields.push_back(a.FieldName(f));
        table["Fields"] = std::move(fields);
        table["Rows"] = TJson::array();
        for (const TVisualRecord& record : result[t])
          if (record.IsDifference()) table["Rows"].push_back(RowJson(a, b, record));
      }
      report["Tables"].push_back(std::move(table));
      // Skips the text output; in JSON mode nothing is printed until the whole report is built.
      continue;
    }
    std::cout << "Table " << t << ": " << VisibleText(name) << "  equal " << counts.equal
              << "  different " << counts.different << "  only-first " << counts.onlyFirst
              << "  only-second " << counts.onlySecond << "\n";
    if (options.rows)
      for (const TVisualRecord& record : result[t])
        if (record.IsDifference()) PrintRowText(a, b, record);
  }
  if (options.json) {
    report["Same"] = same;
    PrintReport(report);
  }
  return same;
}

void Install(CLI::App& app) {
  // Held in a shared pointer so that the parser's bound fields and the callback's copy refer to
  // the same options after Install returns.
  auto options = std::make_shared<TDiffOptions>();
  CLI::App* command = app.add_subcommand(
      "diff",
      "Compare two exports of the same tables by primary key; exit 0 when they hold the same "
      "rows, 1 when they differ, 2 on error");
  // Checked here rather than by the parser, so that a missing file name
  // exits with 2 like every other error.
  command->add_option("FIRST", options->first, "The first export file");
  command->add_option("SECOND", options->second, "The second export file");
  command->add_flag("--json", options->json, "Print one JSON document instead of text");
  command->add_flag("--rows", options->rows,
                    "Also print the values of every differing row, the two exports side by side");
  command
      ->add_option("--code-page", options->codePage,
                   "Code page of the files' texts (an iconv name of a single-byte code page)")
      ->capture_default_str();
  // Every error is printed as one "quillomar: " line on stderr and exits with 2; stdout is flushed
  // first so any partial report comes out before the message.
  command->callback([options] {
    bool same;
    try {
      if (options->first.empty() || options->second.empty())
        throw Exception("diff needs two export files: quillomar diff FIRST SECOND");
      same = RunDiff(*options);
    } catch (const std::exception& error) {
      std::cout.flush();
      std::cerr << "quillomar: " << error.what() << "\n";
      throw CLI::RuntimeError(kExitTrouble);
    }
    std::cout.flush();
    // Thrown only after the normal output is flushed, so that a difference exits with 1 while the
    // report stays complete.
    if (!same) throw CLI::RuntimeError(kExitDifferent);
  });
}

// A namespace-scope object constructed with Install; this is the only reference to Install in this
// file.
const TCommandRegistration registration(Install);

}  // namespace
}  // namespace Quillomar::Cli
