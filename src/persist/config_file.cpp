#include "persist/config_file.h"

#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "persist/secret_scan.h"
#include "persist/xml_reader.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

inline constexpr mode_t kConfigFileMode = 0600;

// The file a save writes: the configuration file itself, or the target of a
// symbolic link in its place, so that the link stays and its target changes.
std::string FileToWrite(const std::string& fileName) {
  struct stat info;
  if (::lstat(fileName.c_str(), &info) != 0) {
    if (errno == ENOENT) return fileName;
    throw EOSError(errno, "Cannot save the configuration to", fileName);
  }
  std::string file = fileName;
  if (S_ISLNK(info.st_mode)) {
    char target[PATH_MAX];
    if (::realpath(fileName.c_str(), target) == nullptr)
      throw EOSError(errno, "Cannot follow the symbolic link of the configuration", fileName);
    file = target;
    if (::stat(file.c_str(), &info) != 0)
      throw EOSError(errno, "Cannot save the configuration to", file);
  }
  if (!S_ISREG(info.st_mode))
    throw EOSError(EINVAL, "Cannot save the configuration to", file, "it is not a regular file");
  return file;
}

// The previous file as it is, unless it holds passwords or keys in clear text
// (a file written by hand, or before they were protected): then the backup
// holds the same configuration with them protected, so that no clear copy
// is left behind.
std::string BackupContent(const std::string& previous) {
  pugi::xml_document document;
  TAppConfig shape;
  try {
    LoadXmlDocument(document, previous);
    if (shape.NodeName() != document.document_element().name()) return previous;
    if (!HoldsClearSecrets(shape, document.document_element())) return previous;
    TAppConfig loaded;
    loaded.LoadFromString(previous);
    return loaded.SaveToString();
  } catch (const Exception&) {
    return previous;  // not a configuration this program reads: kept as it is
  }
}

}  // namespace

std::string DefaultConfigFileName() {
  return JoinPath(ProgramFolder(), kConfigFileName);
}

void LoadConfiguration(TAppConfig& config, const std::string& fileName) {
  TAppConfig loaded;
  loaded.LoadFromFile(fileName);
  config.Assign(loaded);
}

void SaveConfiguration(TAppConfig& config, const std::string& fileName) {
  std::string file = FileToWrite(fileName);
  std::string content = config.SaveToString();
  // Both files keep the account of the configuration, also when root saves it.
  std::optional<TFileOwner> owner = RegularFileOwner(file);
  if (owner) {
    // Written beside, then renamed over the old backup: a link in its place is
    // replaced, never followed, and a failed write leaves the old backup whole.
    WriteFileAtomically(file + kConfigBackupSuffix, BackupContent(ReadWholeFile(file)),
                        kConfigFileMode, owner);
  }
  WriteFileAtomically(file, content, kConfigFileMode, owner);
}

}  // namespace Quillomar
