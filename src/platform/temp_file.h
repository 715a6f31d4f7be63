#pragma once

#include <string>

#include "platform/file_handle.h"

namespace Quillomar {

// Folder for temporary files: $TMPDIR when set and not empty, else /tmp.
std::string TemporaryFolder();

// Creates a new file "<prefix>XXXXXX" in `folder`, open for reading and
// writing, and unlinks it at once: the data lives as long as the handle, and
// nothing is left behind whatever happens to the process. Failures raise
// EOSError naming the folder (EEXIST: no free name was found).
TFileHandle CreateUnlinkedTempFile(const std::string& folder, const std::string& prefix);

}  // namespace Quillomar
