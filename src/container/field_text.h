#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "persist/value_text.h"

namespace Quillomar {

// Display texts of stored values, the same in every locale.

// Numbers are shown in the general format with '.' as the decimal separator
// ("1.5E-7", "1E20"); see FormatGeneralNumber.
inline std::string NumberText(long double value) {
  return FormatGeneralNumber(value, '.');
}

// A date-time day number (days since 1899-12-30, the fraction the time of day)
// as "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD" at midnight. Values outside the
// years 1 to 9999 (or not numbers) raise EConvertError.
std::string DateTimeText(double value);

}  // namespace Quillomar
