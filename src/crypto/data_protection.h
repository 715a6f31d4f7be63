#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "crypto/secure_memory.h"

namespace Quillomar {

// Machine-bound data protection. Data is sealed with AES-256-GCM under a
// random machine secret; the secret is made on first use in a file that only
// its owner can read, and sealed data opens only where that file is. The
// caller's entropy text is authenticated with the data, so data sealed for
// one purpose does not open for another.
//
// The secret file is $QUILLOMAR_MACHINE_SECRET when that is set (an absolute
// path, or MachineSecretFile raises), otherwise quillomar/machine-secret under
// the user's state folder ($XDG_STATE_HOME, or ~/.local/state). It holds 64
// hexadecimal digits and a line feed, must be a regular file of the user
// running the program and closed to everyone else; any other secret file is
// refused with an Exception naming it.
inline constexpr const char* kMachineSecretVariable = "QUILLOMAR_MACHINE_SECRET";
inline constexpr const char* kMachineSecretFileName = "quillomar/machine-secret";
std::string MachineSecretFile();

// Seals the data; raises when the secret cannot be made or read.
std::string ProtectData(std::string_view data, std::string_view entropy);
// The data, or nothing when the blob is not sealed data of this machine and
// entropy (also when there is no machine secret yet). A secret file that is
// there but cannot be used raises.
std::optional<TSecureBuffer> UnprotectData(std::string_view blob, std::string_view entropy);

// Password protection: the sealed bytes as upper-case hexadecimal text.
inline constexpr const char* kPasswordEntropy = "Quillomar password protection";
std::string ProtectPassword(std::string_view password);
// Whether a text has the form of a protected password (of this machine or
// any other): hexadecimal text of a sealed blob.
bool IsProtectedPassword(std::string_view text);
// The password, or nothing when the text is not a protected password of this machine.
std::optional<std::string> TryUnprotectPassword(std::string_view text);
// The password. A text that is not in the protected form is returned
// unchanged, so a password typed in clear keeps working; one protected on
// another machine or by another user raises ESecretUnavailable
// "<what> was protected on another machine or by another user; enter it again".
std::string UnprotectPassword(std::string_view text, std::string_view what = "The password");

}  // namespace Quillomar
