#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quillomar {

// Display texts of stored values, the same in every locale.

// General format with up to 15 significant digits, '.' as the decimal
// separator, no grouping; scientific ("1.5E-7", "1E20") below 1E-5 or from
// 1E15 on.
std::string FormatGeneralNumber(long double value);

// A date-time day number (days since 1899-12-30, the fraction the time of day)
// as "YYYY-MM-DD HH:MM:SS", or "YYYY-MM-DD" at midnight. Values outside the
// years 1 to 9999 (or not numbers) raise EConvertError.
std::string DateTimeText(double value);

// Bytes as upper-case hex, two digits per byte.
std::string HexText(const uint8_t* bytes, size_t size);

}  // namespace Quillomar
