/*
 * The constructor creates the log folder, hands it to the handler and starts the periodic flush;
 * Close stops that flush first and then flushes whatever is still buffered.
 */
#include "app/core/program_log.h"

#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar {

std::string ProgramLogDirectory() {
  return JoinPath(ProgramFolder(), kLogFolderName);
}

TProgramLog::TProgramLog(TLogHandler& handler, const std::string& directory)
    : handler_(handler), flush_(handler) {
  ForceDirectories(directory);
  handler_.SetLogDirectory(directory);
  flush_.Start();
}

TProgramLog::~TProgramLog() {
  try {
    Close();
  } catch (const Exception&) {
  }
}

void TProgramLog::Close() {
  flush_.Stop();
  handler_.Flush();
}

}  // namespace Quillomar
