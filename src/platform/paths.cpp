/*
 * String helpers for '/'-separated paths, plus stat-based existence checks and recursive folder
 * creation built on them.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

#include "platform/exception.h"

namespace Quillomar {

std::string ProgramFolder() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length < 0) throw EOSError(errno, "Cannot resolve the program path", "/proc/self/exe");
  // The link target names the executable, so its folder is everything before the last separator.
  return ExtractFileDir(std::string_view(buffer, static_cast<size_t>(length)));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string result(folder);
  bool folderEnds = result.back() == kPathSeparator;
  bool nameStarts = !name.empty() && name.front() == kPathSeparator;
  // Example: "/a/" + "/b" drops one separator, "/a" + "b" adds one; an empty name still gets a
  // separator after the folder.
  if (folderEnds && nameStarts)
    result.pop_back();
  else if (!folderEnds && !nameStarts)
    result += kPathSeparator;
  result += name;
  return result;
}

std::string ExtractFileName(std::string_view path) {
  size_t slash = path.rfind(kPathSeparator);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFileDir(std::string_view path) {
  size_t slash = path.rfind(kPathSeparator);
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void ForceDirectories(const std::string& path) {
  if (path.empty() || DirectoryExists(path)) return;
  std::string parent = ExtractFileDir(path);
  // Parents are created first; the inequality stops the recursion when a path is its own folder,
  // as "/" is.
  if (!parent.empty() && parent != path) ForceDirectories(parent);
  // EEXIST is tolerated because a regular file may sit at the path; the check below turns that
  // into ENOTDIR naming it, e.g. "plain" in "plain/sub/dir".
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
    throw EOSError(errno, "Cannot create folder", path);
  if (!DirectoryExists(path)) throw EOSError(ENOTDIR, "Cannot create folder", path);
}

}  // namespace Quillomar
