/*
 * Tests the KEK file against a test hardware library that TKeysFolder copies into a folder of the
 * test's own. CreateKekFile writes a signed, protected file, LoadKek opens it and keeps the KEK in
 * process-wide state, and DecryptKek hands back the plain 16 bytes. TKeysFolder unloads the KEK on
 * construction, so each test starts with KekLoaded false.
 */
#include "keys/kek.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "crypto/data_protection.h"
#include "keys/code_generation.h"
#include "keys/hardware_value.h"
#include "keys/keys_test_support.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

using Testing::TKeysFolder;

// The signature as a string, so tests can put it in front of contents of their own; the first test
// shows it is the file's first 4 bytes.
std::string Signature() {
  return {IssuerKeyValues::kKekSignature.begin(), IssuerKeyValues::kKekSignature.end()};
}

// The 18-byte hardware value of the folder's library, the same entropy the KEK file is protected
// with, so tests can seal contents that LoadKek would accept.
std::string Entropy(const std::string& folder) {
  RES_HWID_VALUE hardware;
  EXPECT_EQ(ComputeHardwareValue(folder, hardware), TKeyResult::SUCCESS);
  return {reinterpret_cast<const char*>(hardware.Bytes), sizeof hardware.Bytes};
}

TEST(Kek, AFileMadeHereLoadsAndIsNeverOverwritten) {
  TKeysFolder folder;
  std::string path = CreateKekFile(folder.Path());
  EXPECT_EQ(path, folder.KekPath());
  std::string content = ReadWholeFile(path);
  EXPECT_EQ(content.substr(0, 4), Signature());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the owner may read or write the file; the mask keeps just the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_FALSE(KekLoaded());
  EXPECT_EQ(LoadKek(folder.Path()), TKeyResult::SUCCESS);
  EXPECT_TRUE(KekLoaded());
  TSecureBuffer kek;
  ASSERT_EQ(DecryptKek(kek), TKeyResult::SUCCESS);
  EXPECT_EQ(kek.Size(), 16u);

  try {
    CreateKekFile(folder.Path());
    FAIL() << "an existing KEK file was replaced";
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "The KEK file \"" + path + "\" exists; a KEK file is never overwritten");
  }
  // The refused second call left the file byte for byte as it was.
  EXPECT_EQ(ReadWholeFile(path), content);
}

// The same file opens to the same KEK again, and after a failed load the
// KEK is no longer loaded.
TEST(Kek, LoadingAgainGivesTheSameKeyAndAFailedLoadUnloadsIt) {
  TKeysFolder folder;
  folder.MakeAndLoadKek();
  std::string first = std::string(folder.Kek().View());
  ASSERT_EQ(LoadKek(folder.Path()), TKeyResult::SUCCESS);
  EXPECT_EQ(std::string(folder.Kek().View()), first);

  // Removing the file makes the next load fail with 4, and that failed load drops the KEK loaded
  // before, so DecryptKek reports 10.
  DeleteFile(folder.KekPath());
  EXPECT_EQ(LoadKek(folder.Path()), TKeyResult::KEK_FILE_NOT_OPENED);
  EXPECT_FALSE(KekLoaded());
  TSecureBuffer kek;
  EXPECT_EQ(DecryptKek(kek), TKeyResult::KEK_NOT_LOADED);
}

// Sizes 19 and 8,213 fall outside the 20 to 8,212 window, 20 and 8,212 pass it but their filler
// does not unprotect, sealed KEKs of 15 and 17 bytes have the wrong length, and other entropy does
// not unprotect; the good file last shows the folder still loads.
TEST(Kek, FilesOfAWrongSizeSignatureOrContentGiveResult6) {
  TKeysFolder folder;
  std::string entropy = Entropy(folder.Path());
  std::string good = Signature() + ProtectData(std::string(16, 'k'), entropy);
  std::string bad = good;
  // Flips the lowest bit of the first byte, which lies in the signature.
  bad[0] ^= 1;
  struct TCase {
    const char* what;
    std::string content;
  };
  for (const TCase& c : {
           TCase{"19 bytes", Signature() + std::string(15, 'x')},
           TCase{"8,213 bytes", Signature() + std::string(8209, 'x')},
           TCase{"20 bytes", Signature() + std::string(16, 'x')},
           TCase{"8,212 bytes", Signature() + std::string(8208, 'x')},
           TCase{"a wrong signature", bad},
           TCase{"a KEK of 15 bytes", Signature() + ProtectData(std::string(15, 'k'), entropy)},
           TCase{"a KEK of 17 bytes", Signature() + ProtectData(std::string(17, 'k'), entropy)},
           TCase{"other entropy", Signature() + ProtectData(std::string(16, 'k'), "other")},
       }) {
    WriteWholeFile(folder.KekPath(), c.content);
    EXPECT_EQ(LoadKek(folder.Path()), TKeyResult::KEK_FILE_INVALID) << c.what;
    EXPECT_FALSE(KekLoaded()) << c.what;
  }
  WriteWholeFile(folder.KekPath(), good);
  EXPECT_EQ(LoadKek(folder.Path()), TKeyResult::SUCCESS);
  EXPECT_EQ(std::string(folder.Kek().View()), std::string(16, 'k'));
}

// The size limits come before the signature; from 20 bytes on, a file with
// the signature reaches the unprotect step with everything after it.
TEST(Kek, TheSealedPartIsWhatFollowsTheSignatureOfAFileOf20To8212Bytes) {
  // Boundaries: 4 + 15 = 19 bytes is too short, 4 + 8,208 = 8,212 is the longest kept, and a wrong
  // signature at a valid size gives nothing.
  EXPECT_EQ(SealedKek(Signature() + std::string(15, 'x')), std::nullopt);
  EXPECT_EQ(SealedKek(Signature() + std::string(16, 'x')), std::string(16, 'x'));
  EXPECT_EQ(SealedKek(Signature() + std::string(8208, 'x')), std::string(8208, 'x'));
  EXPECT_EQ(SealedKek(Signature() + std::string(8209, 'x')), std::nullopt);
  EXPECT_EQ(SealedKek("XXXX" + std::string(16, 'x')), std::nullopt);
}

TEST(Kek, AFileMadeForAnotherHardwareValueDoesNotOpen) {
  TKeysFolder folder;
  CreateKekFile(folder.Path());
  // This folder holds the machine library, whose hardware value is not the test library's value
  // the file was sealed with.
  TKeysFolder other(QM_MACHINE_HWID_LIBRARY);
  std::filesystem::copy_file(folder.KekPath(), other.KekPath());
  TKeyResult result = LoadKek(other.Path());
  // Without a machine id the machine library has no answer at all.
  if (FileExists("/etc/machine-id") || FileExists("/var/lib/dbus/machine-id"))
    EXPECT_EQ(result, TKeyResult::KEK_FILE_INVALID);
  else
    EXPECT_EQ(result, TKeyResult::HARDWARE_VALUE_FAILED);
}

TEST(Kek, AFolderOrAFifoInPlaceOfTheFileGivesResult4) {
  TKeysFolder folder;
  std::filesystem::create_directory(folder.KekPath());
  // A directory and a FIFO at the KEK path are both reported as not opened rather than as a failed
  // read.
  EXPECT_EQ(LoadKek(folder.Path()), TKeyResult::KEK_FILE_NOT_OPENED);
  std::filesystem::remove(folder.KekPath());
  ASSERT_EQ(::mkfifo(folder.KekPath().c_str(), 0600), 0);
  EXPECT_EQ(LoadKek(folder.Path()), TKeyResult::KEK_FILE_NOT_OPENED);
}

TEST(Kek, AHardwareFailureComesFirstAndMakesNoFile) {
  TKeysFolder folder;
  folder.SetMode(Testing::THardwareMode::FAILS);
  // No KEK file exists here, yet the result is 2, not 4: the hardware value is computed before the
  // file is looked for.
  EXPECT_EQ(LoadKek(folder.Path()), TKeyResult::HARDWARE_VALUE_FAILED);
  try {
    CreateKekFile(folder.Path());
    FAIL() << "a KEK file was made without a hardware value";
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Cannot make the KEK file \"" + folder.KekPath() + "\": " + ResultText(2));
  }
  EXPECT_FALSE(FileExists(folder.KekPath()));
  // A folder without any hardware library gives 1.
  TTestFolder empty;
  EXPECT_EQ(LoadKek(empty.Path()), TKeyResult::NO_HARDWARE_LIBRARY);
}

}  // namespace
}  // namespace Quillomar
