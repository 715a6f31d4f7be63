/*
 * Reads a folder with opendir and readdir, skipping "." and "..". Each entry is described by
 * fstatat relative to the open stream, without following links. TAutoFindHandle closes the stream
 * on every return.
 */
#include "platform/directory_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstring>

#include "platform/auto_handle.h"

namespace Quillomar {

bool ListDirectory(const std::string& folder, std::vector<TDirectoryEntry>& entries) {
  entries.clear();
  TAutoFindHandle dir(opendir(folder.c_str()));
  if (dir.Empty()) return false;
  int dirFd = dirfd(dir.Get());
  while (dirent* entry = readdir(dir.Get())) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat info;
    // An entry removed between readdir and fstatat is skipped instead of failing the whole
    // listing.
    if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    TDirectoryEntry& item = entries.emplace_back();
    item.Name = entry->d_name;
    item.IsDirectory = S_ISDIR(info.st_mode);
    // A time before the epoch has negative seconds and non-negative nanoseconds. For example, -1.5
    // s is stored as -2 s and 500000000 ns, which gives -1500000000.
    item.LastWriteNs =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  }
  return true;
}

}  // namespace Quillomar
