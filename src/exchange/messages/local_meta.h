#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Quillomar {

class THomeDirConfig;
class TWorker;

// The server's fixed table of local meta configurations: a received meta file
// whose recorded hash equals an entry's hash is replaced by the entry's file
// in the local meta folder. The table is compiled in from the file named by
// the CMake option QUILLOMAR_LOCAL_META_TABLE; without it the table is empty.
struct TLocalMetaEntry {
  std::string_view HashValue;  // HashValue text form: 28 characters and a line feed
  std::string_view FileName;   // bare name in the local meta folder
};
inline constexpr size_t kLocalMetaTableCapacity = 6;
std::span<const TLocalMetaEntry> LocalMetaTable();

// The local file that stands for a received meta file with this recorded
// hash: the first entry, in table order, whose hash equals it exactly.
std::optional<std::string> FindLocalMetaFile(
    std::string_view metaHash, const std::string& localMetaFolder,
    std::span<const TLocalMetaEntry> table = LocalMetaTable());

// The meta file the server loads for a received set: the local file when the
// table names one (logged at debug level through the worker), otherwise the
// received file.
std::string ChooseServerMetaFile(TWorker& worker, const THomeDirConfig* homeDir,
                                 std::string_view metaHash, const std::string& receivedMetaFile,
                                 std::span<const TLocalMetaEntry> table = LocalMetaTable());

// Source text of the exchange's own log entries.
inline constexpr const char* kMetaConfigLogSource = "MetaConfig";

}  // namespace Quillomar
