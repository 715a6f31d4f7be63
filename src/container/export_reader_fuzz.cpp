// libFuzzer target: any bytes as an export file, read through everything the
// viewer, the importer and the comparison use. Only exceptions may come out.

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "container/export_walk_for_tests.h"
#include "platform/exception.h"
#include "platform/files.h"

namespace {

const std::string& InputPath() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/qm-export-fuzz-" +
                       std::to_string(getpid()) + ".dat";
    std::atexit([] { unlink(InputPath().c_str()); });
    return name;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Quillomar::WriteWholeFile(InputPath(),
                            std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    Quillomar::Testing::WalkExport(InputPath(), 5000);
  } catch (const Quillomar::Exception&) {
  }
  return 0;
}
