/*
 * Replaces a received meta file with a local configuration when its recorded hash appears in the
 * compiled table. FindLocalMetaFile scans the table in order and joins the first matching file
 * name onto the local meta folder. ChooseServerMetaFile applies that result, logging each
 * replacement at debug level through the worker.
 */
#include "exchange/messages/local_meta.h"

#include "app/core/worker.h"
#include "exchange/messages/local_meta_table.h"
#include "platform/paths.h"

namespace Quillomar {

std::span<const TLocalMetaEntry> LocalMetaTable() {
  return kCompiledLocalMetaTable;
}

std::optional<std::string> FindLocalMetaFile(std::string_view metaHash,
                                             const std::string& localMetaFolder,
                                             std::span<const TLocalMetaEntry> table) {
  for (const TLocalMetaEntry& entry : table)
    if (entry.HashValue == metaHash) return JoinPath(localMetaFolder, entry.FileName);
  return std::nullopt;
}

std::string ChooseServerMetaFile(TWorker& worker, const THomeDirConfig* homeDir,
                                 std::string_view metaHash, const std::string& receivedMetaFile,
                                 std::span<const TLocalMetaEntry> table) {
  std::optional<std::string> local = FindLocalMetaFile(metaHash, worker.LocalMetaFolder, table);
  // An unknown hash returns the received path unchanged and logs nothing.
  if (!local) return receivedMetaFile;
  worker.LogMessage(TLoggingLevel::DEBUG, homeDir, kMetaConfigLogSource,
                    "The received meta file \"" + ExtractFileName(receivedMetaFile) +
                        "\" is known; the local meta configuration \"" + *local +
                        "\" is used instead");
  return *local;
}

}  // namespace Quillomar
