#include "platform/exception.h"

#include <cstring>

namespace Quillomar {

std::string SystemErrorText(int error) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

EOSError::EOSError(int error, const std::string& action, const std::string& path)
    : Exception(action + " \"" + path + "\": " + SystemErrorText(error)),
      error_(error),
      path_(path) {}

EOSError::EOSError(int error, const std::string& action, const std::string& path,
                   const std::string& reason)
    : Exception(action + " \"" + path + "\": " + reason), error_(error), path_(path) {}

}  // namespace Quillomar
