#pragma once

#include <cstdint>

namespace Quillomar {

// The one seam for time and sleep. Everything that reads a clock or waits goes
// through the current environment, so a test can put its own in place and run
// hours of retries and timers in no time.
class TEnv {
 public:
  virtual ~TEnv() = default;

  // Microseconds from a monotonic clock with an arbitrary start.
  virtual uint64_t NowMicros() = 0;
  // Microseconds since 1970-01-01 00:00 UTC.
  virtual int64_t WallMicros() = 0;
  virtual void SleepForMicroseconds(uint64_t micros) = 0;

  // The environment in force: the system's unless a TEnvOverride is alive.
  static TEnv& Current();
  static TEnv& System();
};

// Puts `env` in force for as long as the guard lives.
class TEnvOverride {
 public:
  explicit TEnvOverride(TEnv& env);
  ~TEnvOverride();
  TEnvOverride(const TEnvOverride&) = delete;
  TEnvOverride& operator=(const TEnvOverride&) = delete;

 private:
  TEnv* previous_;
};

// Milliseconds of the monotonic clock, wrapping at 2^32 like the Windows tick count.
inline uint32_t TickCount() {
  return static_cast<uint32_t>(TEnv::Current().NowMicros() / 1000);
}

inline void SleepMs(unsigned milliseconds) {
  TEnv::Current().SleepForMicroseconds(uint64_t{milliseconds} * 1000);
}

}  // namespace Quillomar
