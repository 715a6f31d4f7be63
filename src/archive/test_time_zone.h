#pragma once

// Test support: a time zone of the test's choosing, so that a test of local
// time or bias does not pass by accident on a machine that runs in UTC.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace Quillomar {

// Zones whose bias is known: one without and one with daylight time.
inline constexpr const char* kMoscowZone = "MSK-3";                    // bias -180
inline constexpr const char* kNewYorkZone = "EST5EDT,M3.2.0,M11.1.0";  // 300, daylight 240

// Puts the zone `TZ` in force and restores the previous one when it dies.
class TTestTimeZone {
 public:
  explicit TTestTimeZone(const char* zone) {
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    Use(zone);
  }
  ~TTestTimeZone() {
    if (previous_)
      ::setenv("TZ", previous_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  TTestTimeZone(const TTestTimeZone&) = delete;
  TTestTimeZone& operator=(const TTestTimeZone&) = delete;

  void Use(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

}  // namespace Quillomar
