#include "persist/config_file.h"

#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {

inline constexpr mode_t kConfigFileMode = 0600;

std::string DefaultConfigFileName() {
  return JoinPath(ProgramFolder(), kConfigFileName);
}

void LoadConfiguration(TAppConfig& config, const std::string& fileName) {
  TAppConfig loaded;
  loaded.LoadFromFile(fileName);
  config.Assign(loaded);
}

void SaveConfiguration(TAppConfig& config, const std::string& fileName) {
  if (FileExists(fileName)) CopyFile(fileName, fileName + kConfigBackupSuffix, kConfigFileMode);
  config.SaveToFile(fileName, kConfigFileMode);
}

}  // namespace Quillomar
