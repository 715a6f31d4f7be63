/*
 * Tests ComputeHardwareValue with a test hardware library that TKeysFolder sets up and switches
 * between a known answer and chosen failures. Another test uses the machine library built beside
 * the program. They check the exact bytes of the result, that there is one 100 ms wait and one
 * call per usable processor plus the first call, and that the thread's affinity is restored
 * afterwards. They also check the result code and the zeroed output for an answer that fails or
 * changes, and NO_HARDWARE_LIBRARY for a missing library, a file that is not a library, and a
 * library without the function.
 */
#include "keys/hardware_value.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "keys/keys_test_support.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

using Testing::THardwareMode;
using Testing::TKeysFolder;

// The processors among 0 .. online - 1 that this thread may run on.
size_t UsableProcessors() {
  // A fixed-size cpu_set_t holds only processors below CPU_SETSIZE, which is why the loop stops
  // there too.
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  size_t usable = 0;
  // Counts the processors the code under test can pin to. It skips the same ones MoveToProcessor
  // fails on, so this count predicts the sleeps and calls.
  for (long i = 0; i < online && i < CPU_SETSIZE; ++i) usable += CPU_ISSET(i, &set) ? 1 : 0;
  return usable;
}

std::string Hex(const RES_HWID_VALUE& value) {
  return BytesToHex(value.Bytes, sizeof value.Bytes);
}

TEST(HardwareValue, IsTheLibrarysValueAndItsIdentifierUnderTheHardwareKey) {
  TKeysFolder folder;
  RES_HWID_VALUE value;
  ASSERT_EQ(ComputeHardwareValue(folder.Path(), value), TKeyResult::SUCCESS);

  // The test library adds 0x0100 to the starting value and answers 10..1F.
  uint16_t expectedValue = static_cast<uint16_t>(IssuerKeyValues::kHardwareStartValue + 0x0100);
  uint8_t identifier[16];
  for (int i = 0; i < 16; ++i) identifier[i] = static_cast<uint8_t>(0x10 + i);
  uint8_t encrypted[16];
  ASSERT_TRUE(TripleDesCbc(IssuerKeyValues::kHardwareKey.data(), identifier, encrypted, 16, true));
  // The expected layout is the value's low byte, then its high byte, then the 16 encrypted
  // identifier bytes: 18 bytes, 36 hex digits.
  uint8_t expected[18] = {static_cast<uint8_t>(expectedValue),
                          static_cast<uint8_t>(expectedValue >> 8)};
  std::memcpy(expected + 2, encrypted, 16);
  EXPECT_EQ(Hex(value), BytesToHex(expected, sizeof expected));
}

TEST(HardwareValue, AsksOnEveryProcessorAfterWaiting100MsThereAndRestoresTheAffinity) {
  TKeysFolder folder;
  cpu_set_t before;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  RES_HWID_VALUE value;
  ASSERT_EQ(ComputeHardwareValue(folder.Path(), value), TKeyResult::SUCCESS);

  size_t usable = UsableProcessors();
  ASSERT_GE(usable, 1u);
  // One wait per usable processor. The 100 ms wait is recorded as 100'000.
  EXPECT_EQ(folder.Env().Sleeps(), std::vector<uint64_t>(usable, 100'000));
  // One call before the loop plus one per usable processor: with 4 usable processors, 5 calls.
  EXPECT_EQ(folder.Calls(), static_cast<int>(usable) + 1);
  cpu_set_t after;
  ASSERT_EQ(::sched_getaffinity(0, sizeof after, &after), 0);
  EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

TEST(HardwareValue, AnAnswerThatFailsOrChangesGivesResult2) {
  for (THardwareMode mode :
       {THardwareMode::FAILS, THardwareMode::IDENTIFIER_CHANGES, THardwareMode::VALUE_CHANGES}) {
    TKeysFolder folder;
    folder.SetMode(mode);
    RES_HWID_VALUE value;
    EXPECT_EQ(ComputeHardwareValue(folder.Path(), value), TKeyResult::HARDWARE_VALUE_FAILED)
        << static_cast<int>(mode);
    // 36 zero digits mean all 18 bytes are zero on failure.
    EXPECT_EQ(Hex(value), std::string(36, '0'));
  }
}

TEST(HardwareValue, AMissingLibraryOrFunctionGivesResult1) {
  RES_HWID_VALUE value;
  // A folder without the library.
  TTestFolder empty;
  EXPECT_EQ(ComputeHardwareValue(empty.Path(), value), TKeyResult::NO_HARDWARE_LIBRARY);
  // A file that is no library.
  TTestFolder notLibrary;
  // dlopen fails on a file that is not a library, giving the same code as a missing file.
  WriteWholeFile(notLibrary / IssuerKeyValues::kHardwareLibraryName, "not a library");
  EXPECT_EQ(ComputeHardwareValue(notLibrary.Path(), value), TKeyResult::NO_HARDWARE_LIBRARY);
  // A library without the function.
  TTestFolder otherLibrary;
  // This library loads, but dlsym cannot find the function in it.
  std::filesystem::copy_file(QM_RENAMED_HWID_LIBRARY,
                             otherLibrary / IssuerKeyValues::kHardwareLibraryName);
  EXPECT_EQ(ComputeHardwareValue(otherLibrary.Path(), value), TKeyResult::NO_HARDWARE_LIBRARY);
}

// The library built beside the program answers the same on every call and
// every processor; without a machine id it has no answer.
TEST(HardwareValue, TheMachineLibraryGivesAStableValue) {
  TKeysFolder folder(QM_MACHINE_HWID_LIBRARY);
  RES_HWID_VALUE first;
  RES_HWID_VALUE second;
  // With neither machine id file present, the machine library has no identity to hash, so its
  // function returns 0.
  if (!FileExists("/etc/machine-id") && !FileExists("/var/lib/dbus/machine-id")) {
    EXPECT_EQ(ComputeHardwareValue(folder.Path(), first), TKeyResult::HARDWARE_VALUE_FAILED);
    return;
  }
  ASSERT_EQ(ComputeHardwareValue(folder.Path(), first), TKeyResult::SUCCESS);
  ASSERT_EQ(ComputeHardwareValue(folder.Path(), second), TKeyResult::SUCCESS);
  EXPECT_EQ(Hex(first), Hex(second));
  // A successful answer fills the identifier bytes, so the value cannot be all zero.
  EXPECT_NE(Hex(first), std::string(36, '0'));
}

}  // namespace
}  // namespace Quillomar
