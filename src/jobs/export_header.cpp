/*
 * Fills an export file header's fixed fields from the meta configuration, the export descriptor,
 * the home directory and the current wall clock. An empty GUID text becomes a default TGUID rather
 * than being parsed.
 */
#include "jobs/export_header.h"

#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/guid.h"

namespace Quillomar {

void FillExportFileHeader(TFileHeader& header, const TMetaConfig& meta,
                          const TExportFile& descriptor, const THomeDirConfig& homeDir) {
  header.Version = kExportFormatVersion;
  header.MetaVersion = static_cast<uint16_t>(meta.Version);
  header.MetaGUID = meta.GUID.empty() ? TGUID{} : ParseGUID(meta.GUID);
  header.ExportID = ExportIDToBytes(descriptor.ExportID);
  header.PrevExportID = ExportIDToBytes(descriptor.PrevExportID);
  int64_t wall = TEnv::Current().WallMicros();
  // Floor division, so the remainder below stays 0 to 999999 even before 1970: a wall value of
  // -1500000 gives seconds -2 and remainder 500000.
  int64_t seconds = wall >= 0 ? wall / 1'000'000 : -((-wall + 999'999) / 1'000'000);
  header.CreatedUTC = UnixToSystemTime(seconds, (wall - seconds * 1'000'000) * 1000);
  header.EmitentID = homeDir.EmitentID;
  header.FilialID = homeDir.FilialID;
  header.ClientGUID = homeDir.ClientGUID.empty() ? TGUID{} : ParseGUID(homeDir.ClientGUID);
}

}  // namespace Quillomar
