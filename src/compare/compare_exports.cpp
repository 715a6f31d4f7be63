/*
 * Compares two exports table by table, appending one record list per table; each record pairs a
 * row index of the first export with one of the second, or with -1 for a side that has no such
 * row. Each table pair is checked first: the same name at the same position, the same field names
 * and compared types, the same key fields, and at most INT32_MAX rows. TTableWalk then merges both
 * tables in key order, marking matched rows EQUAL or DIFFERENT by their payload bytes and lone
 * rows ONLY_FIRST or ONLY_SECOND. A side that reports itself out of order is switched to a sorting
 * reader and the walk starts over.
 */
#include "compare/compare_exports.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "exchange/messages/exchange_errors.h"

namespace Quillomar {
namespace {

// The names follow the storage codes in order; any code above kStorageChar gives UNKNOWN instead
// of an index past the array.
const char* TypeName(uint8_t type) {
  static const char* const kNames[] = {"STRING", "NUMBER", "DATETIME", "RAW", "CHAR"};
  return type <= kStorageChar ? kNames[type] : "UNKNOWN";
}

// CHAR is stored and read as text.
uint8_t ComparedType(uint8_t type) {
  // This lets a field that is CHAR on one side and kStorageText on the other pass the structure
  // check, while error messages still show each side's own type.
  return type == kStorageChar ? kStorageText : type;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

std::string KeyNames(TTableReader& table) {
  std::string names;
  for (uint32_t field : table.KeyFields()) {
    if (!names.empty()) names += ", ";
    names += table.FieldName(field);
  }
  return names;
}

// The checks that make table t of both exports comparable row by row.
void CheckStructure(TAdvancedReader& first, TAdvancedReader& second, size_t t) {
  TTableReader& a = first.Table(t);
  TTableReader& b = second.Table(t);
  const std::string& fileA = first.Reader().Path();
  const std::string& fileB = second.Reader().Path();
  std::string nameA = first.Reader().TableNames(t).Name;
  std::string nameB = second.Reader().TableNames(t).Name;
  std::string table = "table " + std::to_string(t) + " " + Quoted(nameA);
  // Tables are paired by position; a name that differs means the two exports
  // list other tables, and pairing their rows would mix two tables' data.
  if (nameA != nameB)
    throw EReplicationError("Table " + std::to_string(t) + " is " + Quoted(nameA) + " in " +
                            Quoted(fileA) + " but " + Quoted(nameB) + " in " + Quoted(fileB));
  // Names and types are compared only over the fields both sides share, though every field of the
  // first export is still type-checked. Example: 3 fields against 2 compares fields 0 and 1,
  // type-checks field 2, and then fails on the count.
  size_t common = std::min(a.FieldCount(), b.FieldCount());
  for (size_t f = 0; f < a.FieldCount(); ++f) {
    uint8_t typeA = a.FieldType(f);
    if (typeA > kStorageChar)
      throw EReplicationError("Field " + Quoted(a.FieldName(f)) + " of " + table + " in " +
                              Quoted(fileA) + " has the unknown type " + std::to_string(typeA));
    if (f >= common) continue;
    uint8_t typeB = b.FieldType(f);
    if (typeB > kStorageChar)
      throw EReplicationError("Field " + Quoted(b.FieldName(f)) + " of " + table + " in " +
                              Quoted(fileB) + " has the unknown type " + std::to_string(typeB));
    if (a.FieldName(f) != b.FieldName(f) || ComparedType(typeA) != ComparedType(typeB))
      throw EReplicationError("Field " + std::to_string(f) + " of " + table + " is " +
                              Quoted(a.FieldName(f)) + " (" + TypeName(typeA) + ") in " +
                              Quoted(fileA) + " but " + Quoted(b.FieldName(f)) + " (" +
                              TypeName(typeB) + ") in " + Quoted(fileB));
  }
  if (a.FieldCount() != b.FieldCount())
    throw EReplicationError("The " + table + " has " + std::to_string(a.FieldCount()) +
                            " fields in " + Quoted(fileA) + " but " +
                            std::to_string(b.FieldCount()) + " in " + Quoted(fileB));
  if (a.KeyFields().empty() || b.KeyFields().empty())
    throw EReplicationError("The " + table + " has no primary key in " +
                            Quoted(a.KeyFields().empty() ? fileA : fileB) +
                            ": its rows cannot be paired");
  if (a.KeyFields().size() != b.KeyFields().size())
    throw EReplicationError("The " + table + " has " + std::to_string(a.KeyFields().size()) +
                            " key fields in " + Quoted(fileA) + " but " +
                            std::to_string(b.KeyFields().size()) + " in " + Quoted(fileB));
  // Key fields are compared as field positions; since the names at every position already match,
  // equal positions mean the same key columns.
  if (a.KeyFields() != b.KeyFields())
    throw EReplicationError("The key of " + table + " is (" + KeyNames(a) + ") in " +
                            Quoted(fileA) + " but (" + KeyNames(b) + ") in " + Quoted(fileB));
  // The walk stores row indexes as int32_t, so larger tables are refused here.
  for (TTableReader* side : {&a, &b})
    if (side->RowCount() > static_cast<uint64_t>(INT32_MAX))
      throw EReplicationError("The " + table + " has " + std::to_string(side->RowCount()) +
                              " rows; at most " + std::to_string(INT32_MAX) + " can be compared");
}

// One walk over both tables, merging them by key.
class TTableWalk {
 public:
  TTableWalk(TTableReader& first, TTableReader& second, TVisualRecordList& records)
      : first_(first), second_(second), records_(records) {}

  void Run(TKeyedRows& a, TKeyedRows& b) {
    // Cleared at each start, so a walk that an out-of-order side cut short leaves nothing behind
    // when CompareTable retries.
    records_.clear();
    consumedA_ = consumedB_ = 0;
    bool hasA = a.Next();
    bool hasB = b.Next();
    while (hasA || hasB) {
      // An exhausted side sorts after everything. Example: keys 1, 2, 4 against 2, 3 give
      // ONLY_FIRST 1, a compared pair for 2, ONLY_SECOND 3, then ONLY_FIRST 4.
      int order = !hasA ? 1 : (!hasB ? -1 : CompareKeys(a.Key(), b.Key()));
      if (order == 0) {
        // memcmp runs only once the lengths agree, so rows with equal keys are EQUAL only when
        // their payloads match byte for byte.
        bool same = a.PayloadLength() == b.PayloadLength() &&
                    std::memcmp(a.Payload(), b.Payload(), a.PayloadLength()) == 0;
        Add(a.Index(), b.Index(), same ? TVisualRecord::EQUAL : TVisualRecord::DIFFERENT);
        ++consumedA_;
        ++consumedB_;
        hasA = a.Next();
        hasB = b.Next();
      } else if (order < 0) {
        Add(a.Index(), -1, TVisualRecord::ONLY_FIRST);
        ++consumedA_;
        hasA = a.Next();
      } else {
        Add(-1, b.Index(), TVisualRecord::ONLY_SECOND);
        ++consumedB_;
        hasB = b.Next();
      }
    }
    // A list that grew past its first reservation gives back what it
    // will not use.
    if (records_.capacity() > records_.size() + records_.size() / 4) records_.shrink_to_fit();
  }

 private:
  void Add(int64_t firstIndex, int64_t secondIndex, uint8_t state) {
    // The row being added is not yet counted as consumed, so the reservation includes room for it.
    if (records_.size() == records_.capacity()) {
      // Never more records than rows left on both sides: one exact
      // reservation instead of doubling.
      records_.reserve(records_.size() + (first_.RowCount() - consumedA_) +
                       (second_.RowCount() - consumedB_));
    }
    TVisualRecord& record = records_.emplace_back();
    // The casts keep their values because CheckStructure refused tables of more than INT32_MAX
    // rows; -1 marks the side without a row.
    record.FirstIndex = static_cast<int32_t>(firstIndex);
    record.SecondIndex = static_cast<int32_t>(secondIndex);
    record.State = state;
  }

  TTableReader& first_;
  TTableReader& second_;
  TVisualRecordList& records_;
  uint64_t consumedA_ = 0;
  uint64_t consumedB_ = 0;
};

// Walks table t; a side found out of order on the way is sorted and the walk
// starts again. Each side can be found out only once, so a table is walked
// at most three times.
TCompareTableNote CompareTable(TAdvancedReader& first, TAdvancedReader& second, size_t t,
                               TVisualRecordList& records, const TCompareOptions& options) {
  TTableReader& a = first.Table(t);
  TTableReader& b = second.Table(t);
  TTableKey keyA(a, first.Reader().Path());
  TTableKey keyB(b, second.Reader().Path());
  // Every row ends up in exactly one record, so a table pair of 10 and 8 rows gives between 10 and
  // 18 records.
  records.reserve(std::max(a.RowCount(), b.RowCount()));
  TCompareTableNote note;
  for (;;) {
    auto rows = [&](TTableReader& table, const TTableKey& key,
                    bool sorted) -> std::unique_ptr<TKeyedRows> {
      if (sorted)
        return std::make_unique<TRowsSorted>(table, key, options.SortRunBytes, options.SortFanIn);
      return std::make_unique<TRowsAsStored>(table, key);
    };
    // Fresh readers are built on every pass; a side marked sorted by an earlier pass is read
    // through TRowsSorted with the run size and fan-in from options.
    std::unique_ptr<TKeyedRows> rowsA = rows(a, keyA, note.FirstSorted);
    std::unique_ptr<TKeyedRows> rowsB = rows(b, keyB, note.SecondSorted);
    // TRowsOutOfOrder names the reader that threw; comparing it with rowsA decides which side gets
    // sorted before the loop runs again.
    try {
      TTableWalk walk(a, b, records);
      walk.Run(*rowsA, *rowsB);
      return note;
    } catch (const TRowsOutOfOrder& stop) {
      (stop.Rows == rowsA.get() ? note.FirstSorted : note.SecondSorted) = true;
    }
  }
}

}  // namespace

// Any mismatch throws EReplicationError, and true is the only value returned. result is appended
// to and never cleared, and notes, when given, gets one entry per table.
bool CompareExports(TAdvancedReader& first, TAdvancedReader& second, TComparisonResult& result,
                    const TCompareOptions& options, std::vector<TCompareTableNote>* notes) {
  if (first.TableCount() != second.TableCount())
    throw EReplicationError("The exports " + Quoted(first.Reader().Path()) + " and " +
                            Quoted(second.Reader().Path()) + " cannot be compared: the first has " +
                            std::to_string(first.TableCount()) + " tables, the second " +
                            std::to_string(second.TableCount()));
  for (size_t t = 0; t < first.TableCount(); ++t) {
    // The list for table t is added before its structure is checked, so a failed check leaves an
    // empty list as the last entry of result.
    TVisualRecordList& records = result.emplace_back();
    CheckStructure(first, second, t);
    TCompareTableNote note = CompareTable(first, second, t, records, options);
    if (notes) notes->push_back(note);
  }
  return true;
}

}  // namespace Quillomar
