#pragma once

#include <string>
#include <string_view>

namespace Quillomar {

inline constexpr char kPathSeparator = '/';

// Folder of the running executable, without a trailing separator.
std::string ProgramFolder();

// Joins two path pieces with exactly one separator between them.
std::string JoinPath(std::string_view folder, std::string_view name);

// Last component of a path, and everything before it (without the separator).
std::string ExtractFileName(std::string_view path);
std::string ExtractFileDir(std::string_view path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// Creates a folder and every missing parent; EOSError names the folder that failed.
void ForceDirectories(const std::string& path);

}  // namespace Quillomar
