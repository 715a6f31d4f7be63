#pragma once

#include <nlohmann/json.hpp>

#include "persist/serializable.h"

namespace Quillomar::Cli {

// An object's published properties as JSON, keyed by property name, with the
// values the read accessors report. Secrets appear only as "(set)" or "".
nlohmann::ordered_json ReportObject(TSerializable& object);

}  // namespace Quillomar::Cli
