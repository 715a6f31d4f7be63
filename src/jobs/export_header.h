#pragma once

#include "archive/export_file.h"
#include "container/export_format.h"
#include "exchange/messages/meta_config.h"
#include "persist/config.h"

namespace Quillomar {

// The file header fields every export takes from its meta configuration
// (whose Version the caller has checked to fit 16 bits), its descriptor,
// the home directory of the site it is made for, and the clock; the tables
// are the caller's.
void FillExportFileHeader(TFileHeader& header, const TMetaConfig& meta,
                          const TExportFile& descriptor, const THomeDirConfig& homeDir);

}  // namespace Quillomar
