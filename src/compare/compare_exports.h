#pragma once

#include <cstddef>
#include <vector>

#include "compare/keyed_rows.h"
#include "compare/visual_record.h"
#include "container/advreader.h"

namespace Quillomar {

struct TCompareOptions {
  // Memory for sorting a table whose rows are not stored in key order.
  size_t SortRunBytes = TRowsSorted::kRunBytes;
  size_t SortFanIn = TRowsSorted::kFanIn;
};

// How each table was walked: a side whose rows were not stored in ascending
// key order was sorted first.
struct TCompareTableNote {
  bool FirstSorted = false;
  bool SecondSorted = false;
};

// Compares two exports of the same tables row by row by primary key and
// appends one record list per table to `result`, table t of the first with
// table t of the second. Each list holds the rows in ascending key order:
// equal rows (same key, same payload bytes), different ones (same key), and
// rows only in one export. Returns true; incompatible exports raise
// EReplicationError naming the table, damaged keys and duplicate keys raise
// Exception naming the table, the rows and the key.
bool CompareExports(TAdvancedReader& first, TAdvancedReader& second, TComparisonResult& result,
                    const TCompareOptions& options = {},
                    std::vector<TCompareTableNote>* notes = nullptr);

}  // namespace Quillomar
