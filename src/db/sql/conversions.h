#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Quillomar {

// Day number (from 1899-12-30; for negative numbers the fraction counts
// forward from the start of the day, as the day numbers of the Windows sites
// do) as "YYYY-MM-DD HH:MM:SS[.ffffff]", microseconds, trailing zeros dropped.
// Years outside 1..9999 fail with EConvertError.
std::string FormatDateTimeText(double days);
// Reads "YYYY-MM-DD[( |T)HH:MM[:SS[.fraction]]][Z|(+|-)HH[:MM]]"; a zone
// offset is applied, giving UTC. Anything else fails with EConvertError.
double ParseDateTimeText(std::string_view text);

// Shortest text that reads back as the same double, in plain positional
// form ("0.1", "100000000000000000000"); NaN and infinities fail.
std::string FloatToDecimalText(double value);
// Shortest round-trip text, exponent allowed.
std::string FloatToText(double value);

// Strict readers for values of a column that arrive as text; fail with
// EConvertError naming the column.
int64_t ParseIntegerText(std::string_view text, std::string_view column);
double ParseFloatText(std::string_view text, std::string_view column);

}  // namespace Quillomar
