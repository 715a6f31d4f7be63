#pragma once

#include <string>

#include "app/core/log_handler.h"

namespace Quillomar {

// The log folder of the program: its own folder joined with kLogFolderName.
std::string ProgramLogDirectory();

// The daily log for the life of one run of the program, whatever drives it
// (the window, a service, a command of the command-line tool): creates the
// log folder, gives it to the handler and starts the periodic flush; at the
// end, also when an exception passes, stops the flush and flushes what is
// still buffered.
class TProgramLog {
 public:
  // An existing folder is fine; one that cannot be created raises EOSError naming it.
  explicit TProgramLog(TLogHandler& handler = TLogHandler::Instance(),
                       const std::string& directory = ProgramLogDirectory());
  // Close, with a failure dropped: nobody is left to hear of it.
  ~TProgramLog();
  TProgramLog(const TProgramLog&) = delete;
  TProgramLog& operator=(const TProgramLog&) = delete;

  TLogHandler& Handler() const { return handler_; }
  TPeriodicFlush& PeriodicFlush() { return flush_; }

  // Stops the periodic flush and flushes the handler; a failed flush raises
  // the handler's failure (its bytes stay buffered for another try).
  void Close();

 private:
  TLogHandler& handler_;
  TPeriodicFlush flush_;
};

}  // namespace Quillomar
