#pragma once

#include <optional>
#include <string>

namespace Quillomar {

// The value of an environment variable, or nothing when it is unset or empty.
std::optional<std::string> EnvironmentValue(const char* name);

// Folder for state that belongs to the user running the program and stays on
// this machine: $XDG_STATE_HOME, else $HOME/.local/state. Raises an Exception
// when neither variable gives an absolute folder.
std::string UserStateFolder();

}  // namespace Quillomar
