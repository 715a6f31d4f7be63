/*
 * Gathers upsert rows into one many-row statement whose parameters form slots, one slot per row,
 * each a vector of parameter pointers in field order. The caller binds a row into NextRow's slot
 * and calls Add, and a full set of slots runs the batch statement at once. A row whose key fields
 * repeat a gathered row, and Flush, instead replay every gathered row one at a time through the
 * one-row statement of its kind. When RowsPerStatement gives 1 there is no batch statement, and
 * each Add runs its row at once.
 */
#include "jobs/import_batch.h"

#include <algorithm>
#include <cstring>

namespace Quillomar {
namespace {

// Rows per statement, and the parameters a statement may have: libpq
// refuses a parameter description longer than 30000 bytes (4 per parameter).
constexpr size_t kBatchRows = 500;
constexpr size_t kMostParams = 7000;

void CopyValue(const TDbParam& from, TDbParam& to) {
  if (from.IsNull()) {
    to.SetNull();
    return;
  }
  switch (from.Type()) {
    case TDbType::INTEGER:
      to.SetInteger(from.Integer());
      break;
    case TDbType::FLOAT:
      to.SetFloat(from.Float());
      break;
    case TDbType::DATETIME:
      to.SetDateTime(from.Float());
      break;
    case TDbType::DECIMAL:
      to.SetDecimal(from.Text());
      break;
    case TDbType::BYTES:
      to.SetBytes(from.Text());
      break;
    default:
      to.SetText(from.Text());
  }
}

}  // namespace

size_t TUpsertBatch::RowsPerStatement(size_t fields, uint64_t tableRows) {
  // A zero field count divides as one. With 20 fields, 7000 / 20 = 350 rows; with 12 fields, 583
  // is capped to 500.
  size_t rows = std::min(kBatchRows, kMostParams / std::max<size_t>(fields, 1));
  // A table with fewer rows than one batch gets 1, so no batch statement is built. Over 7000
  // fields the quotient is 0, and it is raised to 1.
  return tableRows < rows ? 1 : std::max<size_t>(rows, 1);
}

TUpsertBatch::TUpsertBatch(TDbSession& session, std::string_view table,
                           const std::vector<TImportField>& fields, uint64_t tableRows,
                           TDbStatement* const (&single)[2], TExecute execute)
    : single_(single), execute_(std::move(execute)) {
  size_t rows = RowsPerStatement(fields.size(), tableRows);
  for (size_t f = 0; f < fields.size(); ++f)
    if (fields[f].IsKey) keyFields_.push_back(f);
  for (TDbStatement* statement : single) {
    singleParams_.emplace_back();
    for (const TImportField& field : fields)
      singleParams_.back().push_back(&statement->Param(field.Name));
  }
  if (rows == 1) {
    slots_.push_back(singleParams_[0]);
  } else {
    statement_ = std::make_unique<TDbStatement>(session, BuildBatchUpsertSql(table, fields, rows));
    for (size_t r = 0; r < rows; ++r) {
      slots_.emplace_back();
      for (const TImportField& field : fields)
        slots_.back().push_back(&statement_->Param(BatchParamName(r, field.Name)));
    }
  }
  kinds_.resize(slots_.size());
}

// Each key field is followed by a '\0'. A null is '\1', and a float or date is its raw double
// bytes.
std::string TUpsertBatch::KeyOf(const std::vector<TDbParam*>& slot) const {
  std::string key;
  for (size_t f : keyFields_) {
    const TDbParam& param = *slot[f];
    if (param.IsNull()) {
      key += '\1';
    } else if (param.Type() == TDbType::INTEGER) {
      key += std::to_string(param.Integer());
    } else if (param.Type() == TDbType::FLOAT || param.Type() == TDbType::DATETIME) {
      double value = param.Float();
      key.append(reinterpret_cast<const char*>(&value), sizeof value);
    } else {
      key += param.Text();
    }
    key += '\0';
  }
  return key;
}

void TUpsertBatch::Add(uint8_t kind) {
  kinds_[count_] = kind;
  if (!statement_) {
    RunSingly(1);
    return;
  }
  // One statement cannot write the same row twice.
  if (!keys_.insert(KeyOf(slots_[count_])).second) {
    RunSingly(count_ + 1);
    return;
  }
  if (++count_ < slots_.size()) return;
  execute_(*statement_);
  count_ = 0;
  keys_.clear();
}

void TUpsertBatch::Flush() {
  if (statement_) RunSingly(count_);
}

void TUpsertBatch::RunSingly(size_t count) {
  for (size_t r = 0; r < count; ++r) {
    const std::vector<TDbParam*>& target = singleParams_[kinds_[r]];
    // Equal only when the slot is the target's own parameters (one row per statement, kind 0),
    // where no copy is needed.
    if (target != slots_[r])
      for (size_t f = 0; f < target.size(); ++f) CopyValue(*slots_[r][f], *target[f]);
    execute_(*single_[kinds_[r]]);
  }
  count_ = 0;
  keys_.clear();
}

}  // namespace Quillomar
