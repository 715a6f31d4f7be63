#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "container/advreader.h"

namespace Quillomar {

// Orders two encoded keys: unsigned bytes, and when one is a prefix of the
// other the shorter first. Negative, zero or positive like memcmp.
inline int CompareKeys(std::string_view first, std::string_view second) {
  size_t common = first.size() < second.size() ? first.size() : second.size();
  int byBytes = common ? std::memcmp(first.data(), second.data(), common) : 0;
  if (byBytes != 0) return byBytes;
  return first.size() < second.size() ? -1 : (first.size() > second.size() ? 1 : 0);
}

// The key of a table's rows as bytes whose order under CompareKeys is the
// order of the keys: field by field, the first differing field deciding.
//   text, CHAR, binary: the value's bytes;
//   number: its NUMBER bytes, which already sort as unsigned bytes in
//     numeric order (negatives included: their digit bytes run backwards and
//     the terminator 102 sorts after every digit byte, so the shorter negative
//     is the greater, as is a 19-digit one against a 20-digit one, which has
//     no terminator); a value not in Oracle's canonical form (a leading or
//     trailing zero digit, a missing terminator) is first rewritten exactly
//     into it, so equal numbers are equal keys;
//   date: the double's bits, turned so that they sort as the values do.
// With more than one key field each value has its zero bytes escaped (00 FF)
// and ends in 00 01, so the concatenation orders as the fields do.
class TTableKey {
 public:
  // Key fields and types from `table`, which must have a key. `file` names
  // the export in messages.
  TTableKey(const TTableReader& table, std::string file);

  // The key of the table's current row.
  void Encode(TTableReader& table, std::string& out) const;

  // "ID=5, CODE=A1" for the key of a row, for messages; numbers exactly, as
  // decimal text.
  std::string KeyText(TTableReader& table, uint64_t row) const;

  // "table \"NAME\" of export file \"path\"".
  std::string TablePlace() const { return place_; }

  // Raises the error for two rows of one table with the same key.
  [[noreturn]] void ThrowDuplicate(TTableReader& table, uint64_t firstRow,
                                   uint64_t secondRow) const;

 private:
  void AppendField(std::string& out, const uint8_t* value, size_t size) const;
  [[noreturn]] void ThrowDamaged(TTableReader& table, size_t field, const std::string& why) const;

  std::vector<uint32_t> fields_;
  std::vector<uint8_t> types_;
  std::string place_;
  bool escaped_;
};

}  // namespace Quillomar
