#pragma once
// Test support: the message an action fails with.

#include <exception>
#include <functional>
#include <string>

namespace Quillomar::Testing {

// The failure's message, or "(no exception)" when the action succeeds, so an
// assertion on the text also reports an unexpected success.
inline std::string Message(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no exception)";
}

}  // namespace Quillomar::Testing
