#pragma once
// Test support: a clock that moves only when told to, or when someone sleeps.

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/env.h"

namespace Quillomar {

// In force from construction to destruction. Sleeping returns at once and
// moves both clocks forward by the time asked for, which is also recorded.
class TFakeEnv final : public TEnv {
 public:
  explicit TFakeEnv(uint64_t startMicros = 1'000'000, int64_t wallMicros = 1'700'000'000'000'000)
      : now_(startMicros), wall_(wallMicros), guard_(*this) {}

  uint64_t NowMicros() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  int64_t WallMicros() override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  void SleepForMicroseconds(uint64_t micros) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(micros);
      now_ += micros;
      wall_ += static_cast<int64_t>(micros);
    }
    if (OnSleep) OnSleep(micros);
  }

  // Called on the sleeping thread after each sleep, so that a test can hold
  // that thread at a chosen point; set it before any other thread sleeps.
  std::function<void(uint64_t micros)> OnSleep;

  void Advance(uint64_t micros) {
    std::lock_guard lock(mutex_);
    now_ += micros;
    wall_ += static_cast<int64_t>(micros);
  }
  void SetNowMicros(uint64_t micros) {
    std::lock_guard lock(mutex_);
    now_ = micros;
  }
  void SetWallMicros(int64_t micros) {
    std::lock_guard lock(mutex_);
    wall_ = micros;
  }
  std::vector<uint64_t> Sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  std::mutex mutex_;
  uint64_t now_;
  int64_t wall_;
  std::vector<uint64_t> sleeps_;
  TEnvOverride guard_;
};

}  // namespace Quillomar
