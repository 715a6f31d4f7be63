#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "db/sql/statement.h"
#include "jobs/import_sql.h"

namespace Quillomar {

// Gathers the upsert rows of one table into statements of many rows, so that
// a table of millions of rows is not one round trip per row. Rows run in
// file order: a row whose key is already gathered, and the end of a run of
// upserts (Flush), first run what was gathered, one row per statement.
class TUpsertBatch {
 public:
  // Executes a statement of the import.
  using TExecute = std::function<void(TDbStatement& statement)>;

  // `single` holds the one-row upsert of each row kind (0 and 1).
  TUpsertBatch(TDbSession& session, std::string_view table, const std::vector<TImportField>& fields,
               uint64_t tableRows, TDbStatement* const (&single)[2], TExecute execute);

  // The parameters of the next row's fields, in field order: bind the row
  // there, then call Add.
  const std::vector<TDbParam*>& NextRow() { return slots_[count_]; }
  // The row joins the batch; a full batch runs.
  void Add(uint8_t kind);
  // Runs what was gathered.
  void Flush();

  // Rows per statement for a table of that many fields and rows.
  static size_t RowsPerStatement(size_t fields, uint64_t tableRows);

 private:
  std::string KeyOf(const std::vector<TDbParam*>& slot) const;
  void RunSingly(size_t count);

  TDbStatement* const (&single_)[2];
  TExecute execute_;
  std::unique_ptr<TDbStatement> statement_;
  std::vector<std::vector<TDbParam*>> slots_;
  std::vector<uint8_t> kinds_;
  std::vector<size_t> keyFields_;
  std::vector<std::vector<TDbParam*>> singleParams_;
  std::unordered_set<std::string> keys_;
  size_t count_ = 0;
};

}  // namespace Quillomar
