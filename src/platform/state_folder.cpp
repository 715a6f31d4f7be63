/*
 * Resolves the per-user state folder from environment variables, treating empty ones as unset.
 */
#include "platform/state_folder.h"

#include <cstdlib>

#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar {

std::optional<std::string> EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string UserStateFolder() {
  // Relative values are ignored, as the XDG base directory rules ask.
  if (auto state = EnvironmentValue("XDG_STATE_HOME"); state && state->front() == '/')
    return *state;
  // EnvironmentValue never returns an empty string, so front() is valid here; a relative HOME
  // falls through to the exception.
  if (auto home = EnvironmentValue("HOME"); home && home->front() == '/')
    return JoinPath(*home, ".local/state");
  throw Exception(
      "Cannot find a folder for the program's state: neither XDG_STATE_HOME nor HOME is set");
}

}  // namespace Quillomar
