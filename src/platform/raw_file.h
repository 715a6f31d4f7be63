#pragma once

#include <sys/types.h>
#include <cstddef>
#include <string>

#include "platform/auto_handle.h"

namespace Quillomar {

// Descriptor-level file access for callers that report errno themselves.
// Each returns 0 or the errno of the failure.

// Opens for writing at the end, creating the file with `mode` when missing.
int OpenForAppend(const std::string& path, mode_t mode, TAutoHandle& handle);
// Creates or truncates a file for writing.
int CreateForWriting(const std::string& path, mode_t mode, TAutoHandle& handle);
// Writes every byte, carrying on after interruptions and partial writes;
// `written` tells how many bytes reached the file, also on failure.
int WriteAll(const TAutoHandle& handle, const void* data, size_t size, size_t& written);

// Creates one folder; false when it could not (it may exist already).
bool TryCreateDirectory(const std::string& path, mode_t mode = 0777);

// Removes a file; EOSError naming it on failure.
void DeleteFile(const std::string& path);

}  // namespace Quillomar
