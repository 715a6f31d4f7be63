// A hardware library for the tests: known answers and chosen failures. A
// test loads it too and sets its behaviour through QmTestHwidSetMode; the
// program's own load of the same file shares that state.

#include <atomic>
#include <cstdint>

namespace {

// 0: the known answer on every call; 1: every call fails; 2: the identifier
// differs after the first call; 3: the 2-byte value differs after the first
// call.
std::atomic<int> mode{0};
std::atomic<int> calls{0};

}  // namespace

extern "C" __attribute__((visibility("default"))) void QmTestHwidSetMode(int newMode) {
  mode = newMode;
  calls = 0;
}

extern "C" __attribute__((visibility("default"))) int QmTestHwidCalls() {
  return calls;
}

// The known answer: the value comes back with 0x0100 added, the identifier
// is the bytes 0x10 to 0x1F.
extern "C" __attribute__((visibility("default"))) int QM_HWID_FUNCTION(uint16_t* value,
                                                                       uint8_t* identifier) {
  int call = calls++;
  if (mode == 1) return 0;
  *value = static_cast<uint16_t>(*value + 0x0100);
  for (int i = 0; i < 16; ++i) identifier[i] = static_cast<uint8_t>(0x10 + i);
  if (call > 0 && mode == 2) identifier[15] ^= 0xFF;
  if (call > 0 && mode == 3) *value ^= 1;
  return 1;
}
