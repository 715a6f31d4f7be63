#pragma once

#include <cstdint>
#include <string>

#include "app/core/worker.h"
#include "exchange/messages/meta_config.h"

namespace Quillomar::Cli {

// The table section of a meta configuration by its name (ClientFull,
// ClientDiff, ServerFull, ServerDiff).
TExportParams& ChooseSection(TMetaConfig& meta, const std::string& section);

// A descriptor date as the reports show it: date-time text, or the number
// itself when it is no date.
std::string DateText(double value);

// A job's table and rows so far on stderr, at most twice a second.
class TProgressLines {
 public:
  void Bind(TWorker& worker);

 private:
  std::string table_;
  bool shown_ = false;
  uint32_t last_ = 0;
};

}  // namespace Quillomar::Cli
