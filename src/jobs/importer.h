#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/core/worker.h"
#include "archive/export_file.h"
#include "container/export_reader.h"
#include "exchange/messages/meta_config.h"
#include "platform/exception.h"

namespace Quillomar {

// The row lists of an export, one per table in table order.
using TImportRowLists = std::vector<std::unique_ptr<TExportReader::TRowList>>;

// Applies a received export file to the database: every row by its kind
// (present rows upserted, removed rows deleted, or kept for NoDelete
// tables), with the checks that the rows belong to the importing site, the
// pre- and post-import SQL of the parameters, and the export's status in the
// incoming registry (PROCESSING, then SUCCESS or FAILED).
//
// The file's table and field names reach SQL only when they are plain
// identifiers (a letter, then letters, digits and '_'), and every check of
// the file runs before the first change: a hostile file changes nothing.
// Each table is committed on its own; a failure records FAILED and keeps
// the tables committed before it. The importer's changes are marked as
// replicated, so they are never sent back.
class TImporter : public TWorker {
 public:
  class EImportError : public Exception {
   public:
    using Exception::Exception;
  };
  // Data that does not belong to the importing site.
  class ECheckError : public EImportError {
   public:
    using EImportError::EImportError;
  };

  explicit TImporter(TProfile& owner);

  // The code page of the export's texts (the meta configuration's).
  std::string CodePage = std::string(TCodePage::kDefaultName);

  // Applies the file of the descriptor's DataFileName in the home
  // directory's InboxFolder. The caller has verified the file set's
  // signatures. `versionText` is the database's version (a client) or empty
  // (a server, which computes the issuer-key codes of the home directory's
  // site instead of applying the report tables).
  void Import(TExportFile& descriptor, const THomeDirConfig& homeDir,
              const std::string& versionText, const TExportParams& params);

  // The fixed-table steps, which the merge runs on their own as well. Each
  // works in the worker's session without committing; a failure is logged
  // and raised.
  void ApplyReportTables(const THomeDirConfig& homeDir, TExportReader& reader,
                         const std::string& versionText, TImportRowLists& rowLists);
  void ApplyFixedTable1(const THomeDirConfig& homeDir, TExportReader& reader,
                        const std::string& versionText, TImportRowLists& rowLists);
  void ApplyFixedTable2(const THomeDirConfig& homeDir, TExportReader& reader,
                        const std::string& versionText, TImportRowLists& rowLists);
  void ApplyFixedTable3(const THomeDirConfig& homeDir, TExportReader& reader,
                        const std::string& versionText, TImportRowLists& rowLists);
  void ApplyFixedTable4(const THomeDirConfig& homeDir, TExportReader& reader,
                        const std::string& versionText, TImportRowLists& rowLists);

 private:
  class TRun;
  friend class TRun;
};

// Fills one row list per table of the open reader.
TImportRowLists FillImportRowLists(TExportReader& reader);

}  // namespace Quillomar
