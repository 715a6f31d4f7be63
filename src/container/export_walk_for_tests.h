#pragma once

// Test helper: reads everything an export holds through the public reading
// interface, as the viewer and the importer would, and returns a digest of
// the texts (so nothing is optimised away and results can be compared).

#include <cstdint>
#include <string>

#include "container/advreader.h"

namespace Quillomar::Testing {

// Visits at most `rowLimit` rows per table, in order and then a few backwards.
inline std::string WalkExport(const std::string& path, uint64_t rowLimit = UINT64_MAX) {
  std::string digest;
  TAdvancedReader export_(path);
  for (size_t t = 0; t < export_.TableCount(); ++t) {
    TTableReader& table = export_.Table(t);
    digest += table.TableName() + "\n";
    for (size_t f = 0; f < table.FieldCount(); ++f) digest += table.FieldDisplayName(f) + ";";
    uint64_t rows = std::min<uint64_t>(table.RowCount(), rowLimit);
    auto visit = [&](uint64_t r) {
      table.SetRow(r);
      digest += std::to_string(table.Row()->Kind()) + ":";
      for (size_t f = 0; f < table.FieldCount(); ++f) {
        digest += std::to_string(table.FieldDataSize(f)) + "=";
        table.FieldData(f);
        digest += table.FieldAsText(f) + "|";
      }
      digest += "\n";
    };
    for (uint64_t r = 0; r < rows; ++r) visit(r);
    for (uint64_t r = rows; r-- > 0 && rows - r <= 3;) visit(r);
  }
  return digest;
}

}  // namespace Quillomar::Testing
