/*
 * Validates exact decimal text and records bind values. Each typed setter marks the bind assigned
 * and not null, sets its type and stores the value in the integer, double or text field; SetNull
 * only marks it assigned and null, keeping the last type and value.
 */
#include "db/sql/value.h"

#include "db/sql/errors.h"

namespace Quillomar {

bool IsDecimalText(std::string_view text) {
  // The minus is stripped first, so "-12.50" is checked as "12.50": two digits, the point, two
  // digits, and i reaches the end, giving true. "." and "-" count no digits and fail; "12." and
  // ".5" pass; "1e5" stops at 'e' and fails.
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  size_t digits = 0;
  size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  return digits > 0 && i == text.size();
}

void TDbParam::SetNull() {
  assigned_ = true;
  null_ = true;
}

void TDbParam::SetInteger(int64_t value) {
  assigned_ = true;
  null_ = false;
  type_ = TDbType::INTEGER;
  integer_ = value;
}

void TDbParam::SetFloat(double value) {
  assigned_ = true;
  null_ = false;
  type_ = TDbType::FLOAT;
  float_ = value;
}

void TDbParam::SetText(std::string_view value) {
  assigned_ = true;
  null_ = false;
  type_ = TDbType::TEXT;
  text_.assign(value);
}

void TDbParam::SetBytes(std::string_view value) {
  assigned_ = true;
  null_ = false;
  type_ = TDbType::BYTES;
  text_.assign(value);
}

void TDbParam::SetDateTime(double value) {
  assigned_ = true;
  null_ = false;
  type_ = TDbType::DATETIME;
  float_ = value;
}

void TDbParam::SetDecimal(std::string_view value) {
  // Checked before any field changes, so a rejected value leaves the earlier binding in place.
  if (!IsDecimalText(value))
    throw EDatabaseError("The value \"" + std::string(value) +
                         "\" for the bind variable :" + name_ + " is not a decimal number");
  assigned_ = true;
  null_ = false;
  type_ = TDbType::DECIMAL;
  text_.assign(value);
}

}  // namespace Quillomar
