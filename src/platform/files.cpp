/*
 * Whole-file helpers built on TFileHandle: bounded reads, plain and atomic writes, copies,
 * deletes, moves, and a retry for busy errors. An atomic replacement goes through
 * WriteTemporaryBeside, which writes a hidden temporary file in the same folder, sets its owner
 * and mode, syncs and closes it. Rename then swaps it in, and the folder is synced. The temporary
 * file is unlinked on any failure, and errors name the target path rather than the temporary one.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/env.h"
#include "platform/exception.h"
#include "platform/file_handle.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

// fchown is called only when the owner or group differs, so an unchanged owner needs no call at
// all.
void KeepOwner(const TFileHandle& file, const TFileOwner& owner, const std::string& path) {
  struct stat info;
  if (::fstat(file.Descriptor(), &info) != 0) throw EOSError(errno, "Cannot write file", path);
  if (info.st_uid == owner.User && info.st_gid == owner.Group) return;
  if (::fchown(file.Descriptor(), owner.User, owner.Group) != 0)
    throw EOSError(errno, "Cannot keep the owner and group of file", path);
}

}  // namespace

std::string ReadWholeFile(const std::string& path, uint64_t limit) {
  TFileHandle file = TFileHandle::OpenForReading(path);
  auto tooLarge = [&] {
    return EOSError(EFBIG, "Cannot read file", path,
                    "it is larger than the limit of " + std::to_string(limit) + " bytes");
  };
  // The upfront size check rejects a large file before anything is read, and the loop checks again
  // because the size may grow.
  if (file.Size() > limit) throw tooLarge();
  std::string content;
  char buffer[65536];
  // The size can grow while we read (a file still being written, a /proc file).
  for (;;) {
    // The offset is the content gathered so far, and the loop ends on a zero-byte read rather than
    // at the reported size, so files whose stat size is wrong are still read whole.
    TIOResult got = file.ReadAt(buffer, sizeof buffer, content.size());
    if (got.Error != 0) throw EOSError(got.Error, "Cannot read file", path);
    if (got.Bytes == 0) break;
    // A content of exactly `limit` bytes passes; one byte more throws.
    if (content.size() + got.Bytes > limit) throw tooLarge();
    content.append(buffer, got.Bytes);
  }
  return content;
}

void WriteWholeFile(const std::string& path, std::string_view content, mode_t mode) {
  TFileHandle file = TFileHandle::OpenForWriting(path, true, mode);
  file.Write(content.data(), content.size());
  file.Close();
}

std::optional<TFileOwner> RegularFileOwner(const std::string& path) {
  struct stat info;
  // lstat makes a symbolic link, like a missing path or any non-regular file, yield nullopt.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return TFileOwner{info.st_uid, info.st_gid};
}

std::string WriteTemporaryBeside(const std::string& path, std::string_view content, mode_t mode,
                                 std::optional<TFileOwner> owner) {
  std::string folder = ExtractFileDir(path);
  // For "data/x.cfg" the pattern is "data/.x.cfg.XXXXXX", and mkostemp replaces the X's. A bare
  // name uses ".", so the temporary file always sits in the target's folder and the rename stays
  // within one file system.
  std::string pattern =
      JoinPath(folder.empty() ? "." : folder, "." + ExtractFileName(path) + ".XXXXXX");
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  // Failures name the file being written, not its temporary stand-in.
  TFileHandle file(::mkostemp(temp.data(), O_CLOEXEC), path);
  if (!file.IsOpen()) throw EOSError(errno, "Cannot create file", path);
  std::string tempPath(temp.data());
  try {
    if (owner) KeepOwner(file, *owner, path);
    file.SetMode(mode);
    file.Write(content.data(), content.size());
    // The content is made durable before any rename points the real name at it.
    file.Sync();
    file.Close();
  } catch (...) {
    ::unlink(tempPath.c_str());
    throw;
  }
  return tempPath;
}

void WriteFileAtomically(const std::string& path, std::string_view content, mode_t mode,
                         std::optional<TFileOwner> owner) {
  std::string tempPath = WriteTemporaryBeside(path, content, mode, owner);
  try {
    // Only EBUSY and ETXTBSY from rename are retried, through RetryWhileBusy.
    RetryWhileBusy([&] {
      if (::rename(tempPath.c_str(), path.c_str()) != 0)
        throw EOSError(errno, "Cannot replace file", path);
    });
  } catch (...) {
    ::unlink(tempPath.c_str());
    throw;
  }
  // Make the rename itself durable, where the file system can sync a folder.
  std::string folder = ExtractFileDir(path);
  try {
    // A failed folder sync is ignored, because the replacement itself has already happened.
    TFileHandle::OpenFolder(folder.empty() ? "." : folder).Sync();
  } catch (const EOSError&) {
  }
}

void CopyFile(const std::string& source, const std::string& target, std::optional<mode_t> mode) {
  TFileHandle in = TFileHandle::OpenForReading(source);
  struct stat info;
  if (::fstat(in.Descriptor(), &info) != 0) throw EOSError(errno, "Cannot read file", source);
  // Without an explicit mode, the target takes the source's permission bits, including the setuid,
  // setgid and sticky bits.
  mode_t targetMode = mode.value_or(info.st_mode & 07777);
  TFileHandle out = TFileHandle::OpenForWriting(target, true, targetMode);
  // An existing target keeps its old mode through the truncation.
  out.SetMode(targetMode);
  char buffer[65536];
  for (uint64_t offset = 0;;) {
    TIOResult got = in.ReadAt(buffer, sizeof buffer, offset);
    if (got.Error != 0) throw EOSError(got.Error, "Cannot read file", source);
    if (got.Bytes == 0) break;
    out.Write(buffer, got.Bytes);
    offset += got.Bytes;
  }
  out.Close();
}

void DeleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) throw EOSError(errno, "Cannot delete file", path);
}

void MoveFileReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw EOSError(errno, "Cannot move file", from);
}

void MoveFileNoReplace(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE fails with EEXIST when the target already exists, so an existing file is
  // never overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  int error = errno;
  // Only EINVAL and ENOSYS lead to the link fallback; every other error is reported at once.
  if (error != EINVAL && error != ENOSYS) throw EOSError(error, "Cannot move file", from);
  // A file system without the flag: link() never replaces a name either.
  if (::link(from.c_str(), to.c_str()) != 0) throw EOSError(errno, "Cannot move file", from);
  if (::unlink(from.c_str()) != 0) throw EOSError(errno, "Cannot move file", from);
}

// Attempts count from 1. With attempts set to 3, the operation runs up to three times with two
// sleeps in between, and the last busy error is rethrown. Other exceptions pass through at once.
// The sleep goes through SleepMs, so a fake environment records it instead of waiting.
void RetryWhileBusy(const std::function<void()>& operation, const TBusyRetry& retry) {
  for (int attempt = 1;; ++attempt) {
    try {
      operation();
      return;
    } catch (const EOSError& error) {
      bool busy = error.ErrorCode() == EBUSY || error.ErrorCode() == ETXTBSY;
      if (!busy || attempt >= retry.attempts) throw;
    }
    SleepMs(retry.waitMs);
  }
}

}  // namespace Quillomar
