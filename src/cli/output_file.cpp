/*
 * Implements the output guard with stat, which follows links, for the folder and same-file checks,
 * and with lstat, which does not, for the existence check.
 */
#include "cli/output_file.h"

#include <sys/stat.h>

#include "platform/exception.h"

namespace Quillomar::Cli {

void CheckOutputFile(const std::string& out, bool force, const std::vector<std::string>& inputs) {
  struct stat target {};
  bool resolves = ::stat(out.c_str(), &target) == 0;
  if (resolves && S_ISDIR(target.st_mode)) throw Exception("\"" + out + "\" is a folder");
  if (resolves)
    for (const std::string& input : inputs) {
      struct stat source {};
      // An input that cannot be stat'ed is skipped, not refused.
      if (::stat(input.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
          source.st_ino == target.st_ino)
        throw Exception("\"" + out + "\" is the input file \"" + input +
                        "\"; the output must be another file");
    }
  // A link that leads nowhere exists too: it is replaced like a file.
  struct stat entry {};
  if (!force && ::lstat(out.c_str(), &entry) == 0)
    throw Exception("\"" + out + "\" already exists; give --force to replace it");
}

}  // namespace Quillomar::Cli
