#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Quillomar {

// The list file of one day's archiving run names one full path a line, and
// the archiver program reads it as UTF-8.

// True when the path can stand on a line of the list: no line break (it would
// split the name) and well-formed UTF-8 (one malformed name makes the program
// refuse the whole list).
bool IsListablePath(std::string_view path);

// The path as a log entry may show it: well-formed UTF-8 kept, every other
// byte, control characters and the backslash as \xNN.
std::string PrintablePath(std::string_view path);

// Writes the paths, each followed by a line feed, into a new file that is
// renamed into place: whatever stood at `path` (a link above all) is
// replaced, never written through. EOSError names `path` on failure.
void WriteListFile(const std::string& path, const std::vector<std::string>& paths);

}  // namespace Quillomar
