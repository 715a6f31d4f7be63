#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "container/code_page.h"
#include "container/export_format.h"
#include "container/row_data.h"
#include "db/sql/value.h"

namespace Quillomar {

// What a received row must match to belong to the importing site.
struct TImportSite {
  uint32_t EmitentID = 0;
  uint32_t FilialID = 0;
  // The home directory's client GUID in its 32-digit form.
  std::string ClientGUIDDigits;
};

// Reads the values of one table's rows in field order, checks those that
// name the site and binds them to a statement's parameters. Numbers are bound
// as their exact decimal text, binary values whole (up to the format's 4096
// bytes), texts decoded from the file's code page. A checked value of another
// site raises TImporter::ECheckError, anything unreadable
// TImporter::EImportError; both name the table, the row and the field.
class TImportRowBinder {
 public:
  TImportRowBinder(const TCodePage& codePage, const TImportSite& site, std::string table,
                   const TTableHeader& header);

  // `params` holds one slot per field, nullptr where the statement has no
  // parameter of the field's name; the values are checked as they would be
  // bound, and bound when `bind` is set.
  void Apply(TRowDataHandler& row, const std::vector<TDbParam*>& params, uint64_t rowNumber,
             bool bind);

  // Raises TImporter::EImportError when a field's storage type is unknown.
  static void CheckStorageTypes(const std::string& table, const TTableHeader& header);

 private:
  [[noreturn]] void Refuse(uint64_t rowNumber, size_t field, const std::string& what,
                           bool check) const;

  const TCodePage& codePage_;
  const TImportSite& site_;
  std::string table_;
  const TTableHeader& header_;
  std::string emitentText_;
  std::string filialText_;
  std::string text_;
  std::string bytes_;
};

}  // namespace Quillomar
