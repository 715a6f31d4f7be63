#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/core/worker.h"
#include "archive/export_file.h"
#include "exchange/messages/meta_config.h"
#include "platform/exception.h"

namespace Quillomar {

// Which side makes the export: a client reports its own site row in place of
// the fixed client table's source.
enum class TExportSide { CLIENT = 1, SERVER = 2 };

// A meta file as read once: the exporter parses these bytes and places the
// very same bytes beside the export, so that nothing can change in between.
struct TMetaFileContent {
  std::string Path;
  std::string Content;
};

// Makes one export file from the database: runs the macro-expanded source
// query of every table of the parameter list, writes the file in the home
// directory's work folder, and (except for the merge exports, which stay
// there) registers it as PENDING and places it with its meta file in the
// pending folder. A failed export leaves no file behind, in neither folder.
class TExporter : public TWorker {
 public:
  class EExportError : public Exception {
   public:
    using Exception::Exception;
  };

  // Loads a meta configuration from a meta file's bytes; `name` names the
  // file in messages. The default loads the bytes as they are; a caller that
  // takes the meta file from outside puts a verifying loader in its place.
  using TMetaLoader =
      std::function<void(TMetaConfig& meta, std::string_view content, const std::string& name)>;

  TExporter(TProfile& owner, TExportSide side);

  TMetaLoader MetaLoader;

  TExportSide Side() const { return side_; }

  // Reads the meta file once, then exports as below.
  void Export(TExportFile& descriptor, const std::string& metaFilePath,
              const THomeDirConfig& homeDir, TExportParams& params);
  // Writes the export the descriptor describes for the home directory's
  // site. The descriptor's Status becomes PENDING only when a registered
  // export succeeds; the parameter list loses the tables an older client
  // does not send, and on a client the fixed client table's Source is
  // replaced.
  void Export(TExportFile& descriptor, const TMetaFileContent& metaFile,
              const THomeDirConfig& homeDir, TExportParams& params);

 private:
  // One export from the first step to the last, with what it owns.
  class TRun;

  TExportSide side_;
};

}  // namespace Quillomar
