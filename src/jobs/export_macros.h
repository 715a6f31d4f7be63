#pragma once

#include <string>

#include "archive/export_file.h"
#include "jobs/macro_processor.h"
#include "persist/config.h"

namespace Quillomar {

// A day number in kMacroDateTimeFormat ("2014-03-11 02:30:00"), to the second.
std::string MacroDateTimeText(double value);

// The period an export's source SQL selects, in local time: as stored when
// the descriptor carries a bias, else converted from UTC with the machine's
// current bias (the sentinel dates stay as they are).
struct TFilterPeriod {
  double From = 0;
  double To = 0;
};
TFilterPeriod LocalFilterPeriod(const TExportFile& descriptor);

// Defines the nine macros of an export of the home directory's site.
void DefineExportMacros(TMacroProcessor& processor, const TExportFile& descriptor,
                        const THomeDirConfig& homeDir);

// The home directory's client GUID in its 32-digit form; 32 zeros when the
// home directory has none.
std::string ClientGUIDDigits(const THomeDirConfig& homeDir);

}  // namespace Quillomar
