#pragma once

#include <nlohmann/json.hpp>

#include "persist/serializable.h"

namespace Quillomar::Cli {

// An object's published properties as JSON, keyed by property name, with the
// values the read accessors report. Secrets appear only as "(set)" or "".
nlohmann::ordered_json ReportObject(TSerializable& object);

// Every command's report goes out through here: two-space indent, a final
// line feed, invalid UTF-8 replaced rather than thrown. Keys are the names the
// product uses (ExportID, EmitentID, SignatureFile, Verified...), PascalCase.
void PrintReport(const nlohmann::ordered_json& report);

// The text PrintReport prints, without the final line feed; for a report
// whose long arrays are streamed into it.
std::string ReportText(const nlohmann::ordered_json& report);

}  // namespace Quillomar::Cli
