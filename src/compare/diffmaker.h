#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "app/core/worker.h"
#include "archive/export_file.h"
#include "compare/visual_record.h"
#include "container/advreader.h"
#include "exchange/messages/meta_config.h"
#include "platform/exception.h"

namespace Quillomar {

// Writes the diff export of a comparison: the chosen differing rows, copied
// byte for byte with only their row kind replaced, so that importing the
// file where the second export's data lives brings that data in line with
// the first export.
//   only in the first export -> the first's row, kind 0 (insert)
//   different                -> the first's row, kind 1 (update)
//   only in the second       -> the second's row, kind 2 (delete)
class TDiffMaker : public TWorker {
 public:
  class EDiffError : public Exception {
   public:
    using Exception::Exception;
  };

  // Loads a meta configuration from a meta file's bytes, as the exporter's.
  using TMetaLoader =
      std::function<void(TMetaConfig& meta, std::string_view content, const std::string& name)>;

  static constexpr size_t kMaxTables = 300;

  explicit TDiffMaker(TProfile& owner);

  TMetaLoader MetaLoader;

  // Writes `descriptor.DataFileName()` into the work folder of the profile's
  // home directory (a server's: the one of the descriptor's site). With
  // `selectedOnly`, only checked records are written. Every check is made
  // before the file is created; a file whose writing fails is removed.
  void MakeDiff(const TExportFile& descriptor, const TComparisonResult& result, bool selectedOnly,
                TAdvancedReader& second, TAdvancedReader& first);

  // The file MakeDiff writes for the descriptor.
  std::string OutputPath(const TExportFile& descriptor) const;

 private:
  class TRun;
};

// The home directory a merge works for: a client's own, or on a server the
// one of the descriptor's issuer and branch.
const THomeDirConfig& MergeHomeDir(const TProfile& profile, const TExportFile& descriptor);

}  // namespace Quillomar
