#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Quillomar {

// A GUID in the 16-byte Windows memory layout: a 32-bit group and two 16-bit
// groups, each little-endian, then 8 bytes in text order.
using TGUID = std::array<uint8_t, 16>;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in either case) to
// the memory layout; anything else raises EConvertError naming the text.
TGUID ParseGUID(std::string_view text);

// The braced text, upper case.
std::string GUIDToText(const TGUID& guid);

// The 16 bytes in memory order as 32 upper-case hex digits.
std::string GUIDBytesToHex(const TGUID& guid);

// The 32-digit form of a braced GUID text: ParseGUID, then GUIDBytesToHex.
std::string GUIDTo32Digits(std::string_view text);

// An ExportID text to the 16 bytes a file header stores: the 32 hex digits
// pairwise in text order; empty text gives zeros. Anything else raises
// EConvertError naming the text.
TGUID ExportIDToBytes(std::string_view text);

// The inverse: 32 upper-case hex digits (zeros give 32 "0"s, not empty).
std::string ExportIDFromBytes(const TGUID& bytes);

}  // namespace Quillomar
