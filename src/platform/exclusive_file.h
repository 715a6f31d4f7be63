#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace Quillomar {

// Creates `path` with `content` and `mode` unless a file of that name exists.
// The file appears whole or not at all, also when several processes race for
// it, so every racer ends up reading the same content. Returns false when the
// file already existed; raises EOSError for any other failure.
bool CreateFileExclusively(const std::string& path, std::string_view content, mode_t mode);

}  // namespace Quillomar
