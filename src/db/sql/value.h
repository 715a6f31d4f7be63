#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Quillomar {

// Kind of a column or a parameter value as the layer sees it.
enum class TDbType { UNKNOWN, INTEGER, FLOAT, DECIMAL, TEXT, BYTES, DATETIME };

// How ExactNumber gives a number: null, a 64-bit integer, a double (whose
// exact value is its shortest round-trip decimal), or exact decimal text.
enum class TDbNumberForm { NULL_VALUE, INTEGER, FLOAT, DECIMAL };

// Result column, known as soon as the query is prepared.
struct TDbColumn {
  std::string Name;
  TDbType Type = TDbType::UNKNOWN;
  std::string DeclaredType;  // as the database spells it, empty for expressions on SQLite
  int64_t Size = 0;          // declared length of a text or binary column, 0 when none
  int Precision = 0;         // decimal digits of a numeric column, 0 when not declared
  int Scale = 0;
};

// One named bind variable of a prepared statement. Values stay until they are
// set again, so a statement run once per row only rebinds what changes.
class TDbParam {
 public:
  explicit TDbParam(std::string name) : name_(std::move(name)) {}

  // Upper-case name without the colon.
  const std::string& Name() const { return name_; }

  void SetNull();
  void SetInteger(int64_t value);
  void SetFloat(double value);
  void SetText(std::string_view value);
  void SetBytes(std::string_view value);
  // Day number counted from 1899-12-30, the fraction being the time of day.
  void SetDateTime(double value);
  // Exact decimal: an optional minus sign, digits, an optional point and
  // digits. Anything else fails with EDatabaseError naming the bind.
  void SetDecimal(std::string_view value);

  bool Assigned() const { return assigned_; }
  bool IsNull() const { return null_; }
  TDbType Type() const { return type_; }
  int64_t Integer() const { return integer_; }
  double Float() const { return float_; }            // FLOAT and DATETIME
  const std::string& Text() const { return text_; }  // TEXT, BYTES and DECIMAL

 private:
  std::string name_;
  TDbType type_ = TDbType::UNKNOWN;
  bool assigned_ = false;
  bool null_ = true;
  int64_t integer_ = 0;
  double float_ = 0;
  std::string text_;
};

// True for the decimal form SetDecimal accepts.
bool IsDecimalText(std::string_view text);

}  // namespace Quillomar
