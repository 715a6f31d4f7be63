#pragma once

#include <cstdint>
#include <string>

#include "keys/key_material.h"
#include "keys/key_result.h"

namespace Quillomar {

// The function of the hardware library: `value` comes in as the fixed
// starting value and may be changed; `identifier` receives the 16-byte
// hardware identifier. Non-zero on success.
extern "C" {
typedef int (*THardwareIdFunction)(uint16_t* value, uint8_t* identifier);
}

// Owns a library loaded with dlopen and closes it when it goes out of scope.
class TAutoDllHandle {
 public:
  explicit TAutoDllHandle(void* handle = nullptr) : handle_(handle) {}
  ~TAutoDllHandle();
  TAutoDllHandle(const TAutoDllHandle&) = delete;
  TAutoDllHandle& operator=(const TAutoDllHandle&) = delete;

  void* Get() const { return handle_; }

 private:
  void* handle_;
};

// The machine-bound hardware value: loads the hardware library from `folder`
// (NO_HARDWARE_LIBRARY when it or its function is missing), calls the
// function once, then once more on every logical processor the thread can be
// moved to, 100 ms after moving there; every call must succeed with the same
// answer (HARDWARE_VALUE_FAILED otherwise). The identifier is encrypted under
// the fixed hardware key. The thread's processor affinity is restored
// afterwards.
TKeyResult ComputeHardwareValue(const std::string& folder, RES_HWID_VALUE& result);

}  // namespace Quillomar
