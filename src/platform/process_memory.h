#pragma once

#include <cstdint>

namespace Quillomar {

// Resident memory of this process in bytes (VmRSS), and its peak (VmHWM);
// 0 when the kernel does not tell.
uint64_t ResidentMemory();
uint64_t PeakResidentMemory();

// Starts a new peak from the current resident size; false when unsupported.
bool ResetPeakResidentMemory();

}  // namespace Quillomar
