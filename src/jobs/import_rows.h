#pragma once

#include <cstdint>
#include <cstring>

#include "container/export_reader.h"
#include "container/row_data.h"

namespace Quillomar {

// Loads the rows of one table of an open export, one at a time, into a
// buffer that holds the longest possible row: the importer never holds more
// than one row in memory.
class TImportRowLoader {
 public:
  TImportRowLoader(TExportReader& reader, TExportReader::TRowList& rows)
      : reader_(reader), rows_(rows), row_(kRowHeaderSize + kMaxPayloadLength) {}

  TRowDataHandler& Load(uint64_t index) {
    TExportReader::TRowList::TEntry entry = rows_.GetEntry(index);
    row_.SetHeader(entry.Kind, entry.PayloadLength);
    row_.SetPosition(0);
    if (entry.PayloadLength > 0)
      std::memcpy(row_.Payload(),
                  reader_.PeekData(entry.PayloadLength, entry.Offset + kRowHeaderSize),
                  entry.PayloadLength);
    return row_;
  }

 private:
  TExportReader& reader_;
  TExportReader::TRowList& rows_;
  TRowDataHandler row_;
};

}  // namespace Quillomar
