// The default hardware library: the identifier is derived from the machine's
// stable identity (systemd's machine id), so that it is the same on every
// processor and after every restart, and changes when the system is
// installed anew or moved to another machine.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <openssl/evp.h>

namespace {

constexpr const char* kMachineIdFiles[] = {"/etc/machine-id", "/var/lib/dbus/machine-id"};
// Keeps this identifier apart from every other use of the machine id.
constexpr const char* kPurpose = "Quillomar hardware identifier\n";

std::string MachineId() {
  for (const char* path : kMachineIdFiles) {
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) continue;
    char line[128] = {};
    bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    std::string text = read ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
    if (!text.empty()) return text;
  }
  return {};
}

}  // namespace

// The 2-byte value is left as it came: this library answers every version
// of the contract the same way.
extern "C" __attribute__((visibility("default"))) int QM_HWID_FUNCTION(uint16_t* value,
                                                                       uint8_t* identifier) {
  if (value == nullptr || identifier == nullptr) return 0;
  std::string id = MachineId();
  if (id.empty()) return 0;
  std::string input = std::string(kPurpose) + id;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
      length < 16)
    return 0;
  std::memcpy(identifier, digest, 16);
  return 1;
}
