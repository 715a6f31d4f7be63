/*
 * Finds the machine-bound hardware value by loading the hardware library from the given folder and
 * asking its function for a 2-byte value and a 16-byte identifier. It asks once, then again after
 * pinning the thread to each online processor in turn, and every answer must match the first.
 * TAffinityRestorer saves the thread's processor set before that loop and puts it back on every
 * way out of the block, including the early failure return. TAutoDllHandle keeps the library
 * loaded until after the last call. The result is the first answer: the value in two bytes, then
 * the identifier encrypted under the fixed hardware key.
 */
#include "keys/hardware_value.h"

#include <dlfcn.h>
#include <sched.h>
#include <unistd.h>
#include <cstring>
#include <memory>

#include "keys/issuer_key_values.h"
#include "platform/env.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

constexpr unsigned kProcessorWaitMs = 100;

struct TAnswer {
  // Ask sets this again before every call, so each call gets the same starting value even though
  // the function may change it.
  uint16_t Value = IssuerKeyValues::kHardwareStartValue;
  HWID_VALUE Identifier;
};

bool Ask(THardwareIdFunction function, TAnswer& answer) {
  answer.Value = IssuerKeyValues::kHardwareStartValue;
  return function(&answer.Value, answer.Identifier.Bytes) != 0;
}

// Both parts must match. A library that keeps the identifier but changes the value is treated as a
// different answer.
bool SameAnswer(const TAnswer& a, const TAnswer& b) {
  return a.Value == b.Value &&
         std::memcmp(a.Identifier.Bytes, b.Identifier.Bytes, sizeof a.Identifier.Bytes) == 0;
}

struct TCpuSetFree {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};
using TCpuSet = std::unique_ptr<cpu_set_t, TCpuSetFree>;

// The thread's processor set, put back when the object goes.
class TAffinityRestorer {
 public:
  // If the allocation or sched_getaffinity fails, savedValid_ stays false and the destructor
  // leaves the affinity as it is.
  explicit TAffinityRestorer(size_t processors)
      : size_(CPU_ALLOC_SIZE(processors)), saved_(CPU_ALLOC(processors)) {
    if (saved_) savedValid_ = ::sched_getaffinity(0, size_, saved_.get()) == 0;
  }
  ~TAffinityRestorer() {
    if (savedValid_) ::sched_setaffinity(0, size_, saved_.get());
  }
  TAffinityRestorer(const TAffinityRestorer&) = delete;
  TAffinityRestorer& operator=(const TAffinityRestorer&) = delete;

 private:
  size_t size_;
  TCpuSet saved_;
  bool savedValid_ = false;
};

// Pins the calling thread to one processor. It returns false when the set cannot be allocated or
// the kernel refuses it, and the caller then skips that processor.
bool MoveToProcessor(size_t processor, size_t processors) {
  TCpuSet set(CPU_ALLOC(processors));
  if (!set) return false;
  size_t size = CPU_ALLOC_SIZE(processors);
  CPU_ZERO_S(size, set.get());
  CPU_SET_S(processor, size, set.get());
  return ::sched_setaffinity(0, size, set.get()) == 0;
}

}  // namespace

TAutoDllHandle::~TAutoDllHandle() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

TKeyResult ComputeHardwareValue(const std::string& folder, RES_HWID_VALUE& result) {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; a count of zero or less is treated as one processor.
  const size_t processors = online > 0 ? static_cast<size_t>(online) : 1;

  std::string path = JoinPath(folder, IssuerKeyValues::kHardwareLibraryName);
  // RTLD_NOW resolves every symbol at load time, so a library with unresolved symbols fails here
  // and gives NO_HARDWARE_LIBRARY.
  TAutoDllHandle library(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (library.Get() == nullptr) return TKeyResult::NO_HARDWARE_LIBRARY;
  auto function = reinterpret_cast<THardwareIdFunction>(
      ::dlsym(library.Get(), IssuerKeyValues::kHardwareFunctionName));
  if (function == nullptr) return TKeyResult::NO_HARDWARE_LIBRARY;

  TAnswer first;
  if (!Ask(function, first)) return TKeyResult::HARDWARE_VALUE_FAILED;
  {
    // A library that answers differently on some processor does not name
    // one machine.
    TAffinityRestorer restorer(processors);
    for (size_t i = 0; i < processors; ++i) {
      // A skipped processor costs neither a wait nor a call, so both counts equal the number of
      // processors the thread can actually move to.
      if (!MoveToProcessor(i, processors)) continue;
      SleepMs(kProcessorWaitMs);
      TAnswer again;
      if (!Ask(function, again) || !SameAnswer(first, again))
        return TKeyResult::HARDWARE_VALUE_FAILED;
    }
  }

  // The value is stored low byte first: 0x1234 becomes the bytes 34 12.
  result.Bytes[0] = static_cast<uint8_t>(first.Value);
  result.Bytes[1] = static_cast<uint8_t>(first.Value >> 8);
  // The encrypted identifier fills bytes 2 to 17. If encryption fails, all bytes are wiped so no
  // partial value is left behind.
  if (!TripleDesCbc(IssuerKeyValues::kHardwareKey.data(), first.Identifier.Bytes, result.Bytes + 2,
                    sizeof first.Identifier.Bytes, true)) {
    WipeMemory(result.Bytes, sizeof result.Bytes);
    return TKeyResult::HARDWARE_VALUE_FAILED;
  }
  return TKeyResult::SUCCESS;
}

}  // namespace Quillomar
