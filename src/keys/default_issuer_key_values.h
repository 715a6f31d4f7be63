#pragma once

// The fixed values of issuer keys and code generation that belong to a
// deployment. These are the repository's defaults; a deployment copies this
// file, changes the values and builds with
//   -DQUILLOMAR_ISSUER_KEY_VALUES=<its copy>
// (cmake/IssuerKeyValues.cmake). The build uses exactly one such file, seen by
// every part of the program as "keys/issuer_key_values.h".
//
// The code key, the digit mask and the two formats must be the same wherever
// codes are computed or checked. The KEK file's name and signature and the
// hardware values must stay as they were when the KEK file was made, or the
// file no longer opens.

#include <array>
#include <cstdint>

namespace Quillomar::IssuerKeyValues {

// The KEK file in the program's folder, and the 4 bytes it starts with.
inline constexpr char kKekFileName[] = "quillomar.kek";
inline constexpr std::array<uint8_t, 4> kKekSignature = {'Q', 'K', 'E', 'K'};

// The hardware library in the program's folder, its function and the 2-byte
// value each call starts from. The build names the default library after
// kHardwareLibraryName and exports kHardwareFunctionName from it, so both
// must stay plain one-line string literals.
inline constexpr char kHardwareLibraryName[] = "libquillomar-hwid.so";
inline constexpr char kHardwareFunctionName[] = "QuillomarHardwareId";
inline constexpr uint16_t kHardwareStartValue = 0x0001;

// Encrypts the hardware identifier into the KEK file's entropy.
inline constexpr std::array<uint8_t, 16> kHardwareKey = {
    0x41, 0x36, 0xEF, 0xBD, 0x65, 0xF5, 0x51, 0x78, 0xCF, 0x94, 0x9C, 0xCF, 0x11, 0xA9, 0x66, 0xB6};

// The second key of a code, the mask of the digit cipher's round function,
// and the two decimal formats of a code: the digits (arguments u, the key id,
// w and v) and the text encrypted last (u, the key id and the encrypted
// digits). Directives: %d with an optional 0 flag and a width, %s, and %%.
inline constexpr std::array<uint8_t, 16> kCodeKey = {
    0xBD, 0xA1, 0x6F, 0x6B, 0x69, 0x11, 0x94, 0xC2, 0x7D, 0x7B, 0x58, 0x45, 0x55, 0x2A, 0xD9, 0x7F};
inline constexpr uint32_t kDigitMask = 0xBFAE297A;
inline constexpr char kDigitsFormat[] = "%02d%02d%04d%04d";
inline constexpr char kCodeFormat[] = "%02d%02d%s";

// A database failure while the issuer keys load rolls the session back,
// unless its message holds one of these texts: the session is gone, and
// there is nothing left to roll back.
inline constexpr const char* kKeepSessionTexts[2] = {"Lost the connection to", "is not connected"};

}  // namespace Quillomar::IssuerKeyValues
