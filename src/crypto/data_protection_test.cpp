/*
 * Tests the machine-bound protection of data and passwords, the in-process memory scrambling and
 * the secure buffer. Each DataProtection test gets its own folder and points the machine secret at
 * a file inside it through TMachineSecretOverride. So a test starts with no secret, and its first
 * ProtectPassword makes one there. Tests that expect a failure run the operation through
 * FailureOf, which turns the exception into its message and bounds a blocked call with an alarm.
 * The memory and buffer tests need no secret and use plain TEST.
 */
#include "crypto/data_protection.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto/test_support.h"
#include "persist/secret_codec.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

class DataProtection : public ::testing::Test {
 protected:
  // Members are initialised in declaration order, so folder_ must stay before secretFile_, which
  // is built from it, and secretFile_ before override_, which reads it.
  TTestFolder folder_;
  std::string secretFile_ = folder_ / "state/quillomar/machine-secret";
  Testing::TMachineSecretOverride override_{secretFile_};
};

TEST_F(DataProtection, PasswordRoundTripsAsUpperCaseHex) {
  std::string protectedText = ProtectPassword("pässwörd 1");
  // find_first_not_of gives npos only when every character is an upper-case hexadecimal digit.
  EXPECT_EQ(protectedText.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(protectedText.find("pässwörd"), std::string::npos);
  EXPECT_EQ(UnprotectPassword(protectedText), "pässwörd 1");
  // Sealed afresh each time.
  EXPECT_NE(ProtectPassword("pässwörd 1"), protectedText);
  EXPECT_EQ(UnprotectPassword(ProtectPassword("")), "");
}

TEST_F(DataProtection, SecretIsMadeOnFirstUseForItsOwnerOnly) {
  EXPECT_FALSE(FileExists(secretFile_));
  // Unprotecting alone never makes a secret.
  EXPECT_EQ(UnprotectPassword("00112233"), "00112233");
  EXPECT_FALSE(FileExists(secretFile_));
  ProtectPassword("x");
  struct stat info {};
  ASSERT_EQ(::stat(secretFile_.c_str(), &info), 0);
  // The 0777 mask drops the file-type bits and keeps read and write for the owner alone: 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string text = ReadWholeFile(secretFile_);
  // 64 hexadecimal digits of the secret plus the closing line feed.
  EXPECT_EQ(text.size(), 65u);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(DataProtection, ClearTextIsReturnedUnchanged) {
  std::string sealed = ProtectPassword("secret");
  // sealed.substr(2) drops the first byte of a real sealed text; the test expects what remains to
  // no longer count as protected and to pass through as clear text.
  const std::string cases[] = {"secret typed in clear", "", "ABC", "0011223344556677",
                               sealed.substr(2)};
  for (const std::string& text : cases) {
    EXPECT_FALSE(IsProtectedPassword(text)) << text;
    EXPECT_EQ(UnprotectPassword(text), text) << text;
    // Unlike UnprotectPassword, TryUnprotectPassword gives nothing for clear text instead of
    // returning it.
    EXPECT_FALSE(TryUnprotectPassword(text).has_value()) << text;
  }
}

TEST_F(DataProtection, ProtectedTextThatDoesNotOpenIsRefused) {
  std::string sealed = ProtectPassword("secret");
  std::string tampered = sealed;
  // Changing one hex digit keeps the text in protected form, but the sealed bytes no longer open.
  tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
  std::string lowerCase = sealed;
  for (char& c : lowerCase) c = static_cast<char>(std::tolower(c));
  // Lower-case hex opens too, so case does not matter when the text is read back.
  EXPECT_EQ(UnprotectPassword(lowerCase), "secret");
  for (const std::string& text : {tampered, sealed + "00"}) {
    EXPECT_TRUE(IsProtectedPassword(text)) << text;
    EXPECT_FALSE(TryUnprotectPassword(text).has_value()) << text;
    try {
      UnprotectPassword(text, "The password of key file \"client.key\"");
      ADD_FAILURE() << "no error for " << text;
    } catch (const ESecretUnavailable& error) {
      // The caller's what text starts the message, followed by the fixed advice.
      EXPECT_STREQ(error.what(),
                   "The password of key file \"client.key\" was protected on another machine or "
                   "by another user; enter it again");
    }
  }
}

TEST_F(DataProtection, SealedDataOpensOnlyWithItsSecretAndEntropy) {
  std::string sealed = ProtectData("key material", "entropy A");
  ASSERT_TRUE(UnprotectData(sealed, "entropy A").has_value());
  EXPECT_EQ(UnprotectData(sealed, "entropy A")->View(), "key material");
  EXPECT_FALSE(UnprotectData(sealed, "entropy B").has_value());

  // Another machine's secret (here: a fresh secret file) opens nothing.
  std::string password = ProtectPassword("secret");
  Testing::TMachineSecretOverride elsewhere(folder_ / "other-machine-secret");
  // This makes the other secret file, so the checks below fail against a different secret rather
  // than a missing one.
  ProtectPassword("makes the other secret");
  EXPECT_FALSE(UnprotectData(sealed, "entropy A").has_value());
  EXPECT_FALSE(TryUnprotectPassword(password).has_value());
  // The text has protected form but does not open, so the exception is raised instead of the text
  // being returned as clear.
  EXPECT_THROW(UnprotectPassword(password), ESecretUnavailable);
}

TEST_F(DataProtection, MovedSecretFileOpensWhatItSealed) {
  std::string password = ProtectPassword("secret");
  CopyFile(secretFile_, folder_ / "backup");
  Testing::TMachineSecretOverride restored(folder_ / "backup");
  // Only the secret's content matters: a copy at another path opens what the original sealed.
  EXPECT_EQ(UnprotectPassword(password), "secret");
}

TEST_F(DataProtection, DamagedSecretFileIsReportedNotReplaced) {
  ProtectPassword("x");
  WriteWholeFile(secretFile_, "not a secret\n", 0600);
  try {
    ProtectPassword("y");
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_NE(std::string(error.what()).find(secretFile_), std::string::npos) << error.what();
  }
  // The damaged file is left as it was, not replaced by a new secret, which would make everything
  // sealed before unreadable.
  EXPECT_EQ(ReadWholeFile(secretFile_), "not a secret\n");
}

// Runs an operation that must fail at once and returns its message.
template <class Operation>
std::string FailureOf(Operation operation) {
  ::alarm(20);  // a blocked open ends the test run instead of hanging it
  // Both paths cancel the alarm with alarm(0), so it cannot fire during a later test; a call that
  // succeeds yields "no error".
  try {
    operation();
  } catch (const std::exception& error) {
    ::alarm(0);
    return error.what();
  }
  ::alarm(0);
  return "no error";
}

TEST_F(DataProtection, RelativeSecretPathIsRefused) {
  Testing::TMachineSecretOverride relative("state/machine-secret");
  EXPECT_EQ(FailureOf([] { ProtectPassword("x"); }),
            "QUILLOMAR_MACHINE_SECRET must name the machine secret file by an absolute path, not "
            "\"state/machine-secret\"");
  // The relative path is refused before anything is made: no "state" folder appears in the working
  // directory.
  EXPECT_FALSE(DirectoryExists("state"));
}

TEST_F(DataProtection, SecretFileOpenToOthersIsRefusedAndKept) {
  std::string sealed = ProtectPassword("secret");
  std::string content = ReadWholeFile(secretFile_);
  // Each mode gives group or others one permission bit; the message shows the mode as four octal
  // digits, for example 0640 as "0640".
  for (mode_t mode : {0640, 0604, 0620, 0660}) {
    ASSERT_EQ(::chmod(secretFile_.c_str(), mode), 0);
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    std::string expected =
        "The machine secret file \"" + secretFile_ + "\" is open to other users (mode " + octal +
        "); make it readable by its owner only: chmod 600 \"" + secretFile_ + "\"";
    EXPECT_EQ(FailureOf([] { ProtectPassword("y"); }), expected);
    EXPECT_EQ(FailureOf([&] { UnprotectPassword(sealed); }), expected);
    // A refused file is neither rewritten nor reset.
    EXPECT_EQ(ReadWholeFile(secretFile_), content);
  }
  ASSERT_EQ(::chmod(secretFile_.c_str(), 0600), 0);
  // With 0600 back, the old text opens again, so the refusals never touched the secret.
  EXPECT_EQ(UnprotectPassword(sealed), "secret");
}

TEST_F(DataProtection, SecretFileOfAnotherUserIsRefused) {
  // chown to another owner needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  std::string sealed = ProtectPassword("secret");
  ASSERT_EQ(::chown(secretFile_.c_str(), 65534, 65534), 0);
  std::string expected = "The machine secret file \"" + secretFile_ +
                         "\" belongs to another user (uid 65534); only a secret file of the user "
                         "running the program is used";
  EXPECT_EQ(FailureOf([] { ProtectPassword("y"); }), expected);
  EXPECT_EQ(FailureOf([&] { UnprotectPassword(sealed); }), expected);
}

TEST_F(DataProtection, SecretFileThatIsNoRegularFileFailsAtOnce) {
  ForceDirectories(ExtractFileDir(secretFile_));
  // Opening a FIFO for reading waits for a writer, so a check made after opening would hang;
  // FailureOf's alarm ends such a run.
  ASSERT_EQ(::mkfifo(secretFile_.c_str(), 0600), 0);
  std::string message = FailureOf([] { ProtectPassword("x"); });
  EXPECT_NE(message.find(secretFile_), std::string::npos) << message;
  EXPECT_NE(message.find("not a regular file"), std::string::npos) << message;
  struct stat info {};
  ASSERT_EQ(::lstat(secretFile_.c_str(), &info), 0);
  // lstat shows the FIFO still in place, not replaced by a secret file.
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Eight threads race to make the first secret; every sealed text must open afterwards, so all of
// them sealed under the one secret that was kept.
TEST_F(DataProtection, ProcessesRacingForTheFirstSecretAllUseOne) {
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back(
        [&sealed, i] { sealed[i] = ProtectPassword("racer " + std::to_string(i)); });
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < sealed.size(); ++i)
    EXPECT_EQ(UnprotectPassword(sealed[i]), "racer " + std::to_string(i));
}

TEST(MemoryProtection, ScramblesInPlaceAndRestores) {
  unsigned char block[32];
  for (unsigned i = 0; i < sizeof block; ++i) block[i] = static_cast<unsigned char>(i);
  unsigned char original[32];
  std::memcpy(original, block, sizeof block);
  ProtectMemory(block, sizeof block);
  EXPECT_NE(std::memcmp(block, original, sizeof block), 0);
  UnprotectMemory(block, sizeof block);
  EXPECT_EQ(std::memcmp(block, original, sizeof block), 0);
  // 15 is not a multiple of the 16-byte block size, so it raises; 32 is two blocks.
  EXPECT_THROW(ProtectMemory(block, 15), Exception);
}

TEST(SecureBuffer, HoldsMovesAndTruncates) {
  TSecureBuffer buffer(std::string_view("0123456789"));
  EXPECT_EQ(buffer.View(), "0123456789");
  // Truncate to 4 keeps "0123"; the following move leaves the source empty.
  buffer.Truncate(4);
  EXPECT_EQ(buffer.View(), "0123");
  TSecureBuffer moved(std::move(buffer));
  EXPECT_EQ(moved.View(), "0123");
  EXPECT_TRUE(buffer.Empty());
  moved = TSecureBuffer(std::string_view("ab"));
  EXPECT_EQ(moved.View(), "ab");
}

}  // namespace
}  // namespace Quillomar
