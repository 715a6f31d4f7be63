/*
 * Gives a millisecond tick count from a replaceable source, falling back to the steady clock cut
 * to 32 bits.
 */
#include "platform/ticks.h"

#include <chrono>
#include <utility>

namespace Quillomar {
namespace {

std::function<uint32_t()>& Source() {
  static std::function<uint32_t()> source;
  return source;
}

}  // namespace

uint32_t TickCount() {
  if (Source()) return Source()();
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

TTickOverride::TTickOverride(std::function<uint32_t()> source)
    : previous_(std::exchange(Source(), std::move(source))) {}

TTickOverride::~TTickOverride() {
  Source() = std::move(previous_);
}

}  // namespace Quillomar
