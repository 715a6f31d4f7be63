#pragma once

#include <cstdint>
#include <vector>

namespace Quillomar {

// One compared row: where it lies in each export and how the two compare.
// A plain value in a vector of millions, so it carries neither a virtual
// destructor nor the window's view nodes: twelve bytes a record.
struct TVisualRecord {
  // No record is ever made in state NONE; the others are the comparison's.
  enum TState : uint8_t { NONE = 0, EQUAL = 1, ONLY_FIRST = 2, ONLY_SECOND = 3, DIFFERENT = 4 };

  int32_t FirstIndex = -1;   // row in the first export's table; -1 when only in the second
  int32_t SecondIndex = -1;  // row in the second export's table; -1 when only in the first
  uint8_t State = NONE;
  bool Checked = false;  // chosen for the diff export

  // Only these states can be chosen for the diff export.
  bool IsDifference() const {
    return State == ONLY_FIRST || State == ONLY_SECOND || State == DIFFERENT;
  }
};

static_assert(sizeof(TVisualRecord) == 12);

// The records of one table, in key order.
using TVisualRecordList = std::vector<TVisualRecord>;
// One list per table, in the tables' order in the export files.
using TComparisonResult = std::vector<TVisualRecordList>;

}  // namespace Quillomar
