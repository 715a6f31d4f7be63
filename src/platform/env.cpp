/*
 * Supplies the clock and sleep used by the whole program. A system implementation uses the steady
 * clock, the system clock and this_thread::sleep_for. An atomic slot holds whichever TEnv is in
 * force, and Current reads that slot. A TEnvOverride swaps its environment in on construction and
 * puts the previous pointer back on destruction, so nested guards restore correctly only when they
 * are destroyed in reverse order of creation.
 */
#include "platform/env.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace Quillomar {
namespace {

class TSystemEnv final : public TEnv {
 public:
  uint64_t NowMicros() override {
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now).count());
  }
  int64_t WallMicros() override {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  }
  void SleepForMicroseconds(uint64_t micros) override {
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
  }
};

// Atomic because the log's flush thread reads it while a test swaps it.
std::atomic<TEnv*>& CurrentSlot() {
  // The slot starts at the system environment, which is built on first use through System.
  static std::atomic<TEnv*> slot{&TEnv::System()};
  return slot;
}

}  // namespace

TEnv& TEnv::System() {
  static TSystemEnv env;
  return env;
}

TEnv& TEnv::Current() {
  return *CurrentSlot().load(std::memory_order_acquire);
}

TEnvOverride::TEnvOverride(TEnv& env)
    : previous_(CurrentSlot().exchange(&env, std::memory_order_acq_rel)) {}

TEnvOverride::~TEnvOverride() {
  CurrentSlot().store(previous_, std::memory_order_release);
}

}  // namespace Quillomar
