#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "container/code_page.h"
#include "container/row_data.h"
#include "db/sql/statement.h"

namespace Quillomar {

// One field of an export linked to the query column it is read from.
struct TFieldLink {
  size_t Column = 0;
  uint8_t StorageType = 0;
  uint16_t FieldSize = 0;
  std::string Table;
  std::string Name;
};

// Appends the current row's value of the linked column to the row in the
// form its storage type keeps. Numbers go from the database's exact value
// to NUMBER bytes, never through a double; texts are stored in the code
// page. A value the field cannot hold raises TExporter::EExportError naming
// the table, the column and the value.
class TColumnValueWriter {
 public:
  explicit TColumnValueWriter(const TCodePage& codePage) : codePage_(codePage) {}

  void Append(TDbQuery& query, const TFieldLink& link, TRowDataHandler& row);

 private:
  void AppendNumber(TDbQuery& query, const TFieldLink& link, TRowDataHandler& row);
  void AppendText(TDbQuery& query, const TFieldLink& link, TRowDataHandler& row);
  void AppendBytes(TDbQuery& query, const TFieldLink& link, TRowDataHandler& row);

  const TCodePage& codePage_;
  // Reused for every value, so that a row allocates nothing.
  std::string scratch_;
  std::string encoded_;
};

// The NUMBER bytes of an exact decimal text; texts of whole numbers that fit
// 64 bits take the integer path.
TOraNumber NumberOfDecimalText(std::string_view text);

// The kind of an incremental row from its flag and the change numbers of its
// last insert, update and delete; raises TExporter::EExportError when no
// change number is the greatest.
uint8_t RowKindOf(uint64_t insertChange, uint64_t updateChange, uint64_t deleteChange,
                  int64_t flag);

}  // namespace Quillomar
