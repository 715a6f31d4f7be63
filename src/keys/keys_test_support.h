#pragma once

// Test support: a program folder of the test's own, with the test hardware
// library under the fixed name and, on request, a KEK file made for it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/secure_memory.h"
#include "keys/issuer_key_values.h"
#include "keys/kek.h"
#include "keys/key_material.h"
#include "platform/fake_env.h"
#include "platform/hex.h"
#include "platform/test_folder.h"

namespace Quillomar::Testing {

// The test library's behaviours (src/keys/hwid/test_hwid.cpp).
enum class THardwareMode { KNOWN_ANSWER = 0, FAILS = 1, IDENTIFIER_CHANGES = 2, VALUE_CHANGES = 3 };

class TKeysFolder {
 public:
  explicit TKeysFolder(const std::string& library = QM_TEST_HWID_LIBRARY) {
    UnloadKek();
    std::filesystem::copy_file(library, LibraryPath());
    if (library == QM_TEST_HWID_LIBRARY) {
      // The program's own dlopen of the same path shares this state.
      handle_ = ::dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle_ == nullptr) throw std::runtime_error(::dlerror());
      setMode_ = reinterpret_cast<void (*)(int)>(::dlsym(handle_, "QmTestHwidSetMode"));
      calls_ = reinterpret_cast<int (*)()>(::dlsym(handle_, "QmTestHwidCalls"));
      SetMode(THardwareMode::KNOWN_ANSWER);
    }
  }
  ~TKeysFolder() {
    UnloadKek();
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  TKeysFolder(const TKeysFolder&) = delete;
  TKeysFolder& operator=(const TKeysFolder&) = delete;

  const std::string& Path() const { return folder_.Path(); }
  std::string LibraryPath() const { return folder_ / IssuerKeyValues::kHardwareLibraryName; }
  std::string KekPath() const { return KekFilePath(Path()); }

  void SetMode(THardwareMode mode) { setMode_(static_cast<int>(mode)); }
  int Calls() const { return calls_(); }
  TFakeEnv& Env() { return env_; }

  // Makes the KEK file and loads it.
  void MakeAndLoadKek() {
    CreateKekFile(Path());
    ASSERT_EQ(LoadKek(Path()), TKeyResult::SUCCESS);
  }

  // The plain KEK of the loaded one.
  TSecureBuffer Kek() const {
    TSecureBuffer kek;
    EXPECT_EQ(DecryptKek(kek), TKeyResult::SUCCESS);
    return kek;
  }

  // An issuer key row's text for a plain key (hexadecimal), under the loaded
  // KEK, with the KCV that `kcvKey` gives (the key itself unless another).
  std::string KeyText(const std::string& plainHex, const std::string& kcvKeyHex = {}) const {
    std::string plain;
    std::string kcvKey;
    HexToBytes(plainHex, plain);
    HexToBytes(kcvKeyHex.empty() ? plainHex : kcvKeyHex, kcvKey);
    TSecureBuffer kek = Kek();
    uint8_t encrypted[kDesKeySize];
    uint8_t kcv[kKeyCheckValueSize];
    EXPECT_TRUE(TripleDesCbc(kek.Data(), plain.data(), encrypted, kDesKeySize, true));
    EXPECT_TRUE(KeyCheckValue(reinterpret_cast<const uint8_t*>(kcvKey.data()), kcv));
    return BytesToHex(encrypted, sizeof encrypted) + BytesToHex(kcv, sizeof kcv);
  }

 private:
  TTestFolder folder_;
  // Waits of 100 ms per processor pass at once.
  TFakeEnv env_;
  void* handle_ = nullptr;
  void (*setMode_)(int) = nullptr;
  int (*calls_)() = nullptr;
};

}  // namespace Quillomar::Testing
