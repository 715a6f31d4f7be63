#pragma once

#include <string>
#include <vector>

namespace Quillomar::Cli {

// Guards a command's output file before anything is written: a folder is
// refused; a file the command reads (its key, the files it signs) is refused
// always, however the path is spelt (same device and inode, links followed);
// any other existing file only without `force`. The messages name the path.
void CheckOutputFile(const std::string& out, bool force, const std::vector<std::string>& inputs);

}  // namespace Quillomar::Cli
