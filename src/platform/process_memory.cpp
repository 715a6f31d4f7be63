/*
 * Reads resident-memory figures from /proc/self/status and resets the peak through
 * /proc/self/clear_refs.
 */
#include "platform/process_memory.h"

#include <cstdio>
#include <cstring>

namespace Quillomar {
namespace {

uint64_t StatusKilobytes(const char* key) {
  FILE* status = std::fopen("/proc/self/status", "re");
  if (status == nullptr) return 0;
  char line[256];
  uint64_t value = 0;
  size_t keyLength = std::strlen(key);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // The colon after the key keeps it from matching a longer field that starts with the same
    // letters.
    if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
      unsigned long long kilobytes = 0;
      // The kernel reports kilobytes; the result is bytes, and stays 0 when the number cannot be
      // parsed.
      if (std::sscanf(line + keyLength + 1, "%llu", &kilobytes) == 1) value = kilobytes * 1024;
      break;
    }
  }
  std::fclose(status);
  return value;
}

}  // namespace

uint64_t ResidentMemory() {
  return StatusKilobytes("VmRSS");
}
uint64_t PeakResidentMemory() {
  return StatusKilobytes("VmHWM");
}

bool ResetPeakResidentMemory() {
  FILE* refs = std::fopen("/proc/self/clear_refs", "we");
  if (refs == nullptr) return false;
  bool ok = std::fputs("5", refs) >= 0;
  // The write may be buffered until fclose, so both must succeed.
  return std::fclose(refs) == 0 && ok;
}

}  // namespace Quillomar
