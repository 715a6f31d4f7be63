#include "db/sql/declared_type.h"

#include <cctype>
#include <string>

namespace Quillomar {
namespace {

bool Contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Date and decimal kinds come first: SQLite's own affinity rules would take
// them for numbers of no particular kind.
void ApplyDeclaredType(std::string_view declared, TDbColumn& column) {
  column.DeclaredType = std::string(declared);
  std::string upper;
  for (char c : declared) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string base = upper.substr(0, upper.find('('));
  // The numbers in parentheses: length, or precision and scale.
  int first = 0, second = 0, count = 0;
  size_t open = upper.find('(');
  if (open != std::string::npos) {
    bool inNumber = false;
    for (size_t pos = open + 1; pos < upper.size() && upper[pos] != ')' && count <= 2; ++pos) {
      char c = upper[pos];
      if (c >= '0' && c <= '9') {
        if (!inNumber) ++count, inNumber = true;
        int& target = count == 1 ? first : second;
        if (count <= 2 && target < 100'000'000) target = target * 10 + (c - '0');
      } else {
        inNumber = false;
      }
    }
  }
  if (upper.empty()) {
    column.Type = TDbType::UNKNOWN;
  } else if (Contains(base, "DATE") || Contains(base, "TIME")) {
    column.Type = TDbType::DATETIME;
  } else if (Contains(base, "DEC") || Contains(base, "NUMBER") || Contains(base, "NUMERIC")) {
    column.Type = TDbType::DECIMAL;
    if (count >= 1) column.Precision = first;
    if (count >= 2) column.Scale = second;
  } else if (Contains(base, "INT")) {
    column.Type = TDbType::INTEGER;
  } else if (Contains(base, "CHAR") || Contains(base, "CLOB") || Contains(base, "TEXT")) {
    column.Type = TDbType::TEXT;
    if (count >= 1) column.Size = first;
  } else if (Contains(base, "BLOB") || Contains(base, "RAW") || Contains(base, "BINARY") ||
             Contains(base, "BYTEA")) {
    column.Type = TDbType::BYTES;
    if (count >= 1) column.Size = first;
  } else if (Contains(base, "REAL") || Contains(base, "FLOA") || Contains(base, "DOUB")) {
    column.Type = TDbType::FLOAT;
  } else {
    column.Type = TDbType::DECIMAL;
  }
}

}  // namespace Quillomar
