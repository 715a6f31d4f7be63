#pragma once

#include <cstdint>
#include <functional>

namespace Quillomar {

// Milliseconds from a monotonic clock, wrapping at 2^32 like the Windows tick count.
uint32_t TickCount();

// Replaces the tick source for as long as the guard lives (tests).
class TTickOverride {
 public:
  explicit TTickOverride(std::function<uint32_t()> source);
  ~TTickOverride();
  TTickOverride(const TTickOverride&) = delete;
  TTickOverride& operator=(const TTickOverride&) = delete;

 private:
  std::function<uint32_t()> previous_;
};

}  // namespace Quillomar
