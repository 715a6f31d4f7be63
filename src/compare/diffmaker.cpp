/*
 * Builds a diff export from two opened exports and the comparison of their tables. MakeDiff
 * brackets a one-shot TRun between DoStarted and DoFinished. Run first loads the profile's meta
 * file, checks that both exports belong to the home directory's site and share format and meta
 * versions, and validates every record, all before any file exists. Only then does it open a
 * TTableWriter, copy the first export's table headers with their offsets and counts reset, and
 * stream each chosen row's stored payload under a new row kind. TPartialFile deletes the output if
 * anything throws after it is created.
 */
#include "compare/diffmaker.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "container/table_writer.h"
#include "jobs/export_header.h"
#include "platform/date_time.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/guid.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

constexpr const char* kLogSource = "DiffMaker";

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Site text for error messages: SiteText(7, 3) gives "issuer 7, branch 3".
std::string SiteText(uint16_t emitent, uint16_t filial) {
  return "issuer " + std::to_string(emitent) + ", branch " + std::to_string(filial);
}

// Removes the file being written unless the writing completed.
class TPartialFile {
 public:
  explicit TPartialFile(std::string path) : path_(std::move(path)) {}
  // Runs during unwinding when a write throws; Done is called only after Close succeeds, so a
  // half-written export is deleted.
  ~TPartialFile() {
    if (!done_) std::remove(path_.c_str());
  }
  void Done() { done_ = true; }

 private:
  std::string path_;
  bool done_ = false;
};

}  // namespace

const THomeDirConfig& MergeHomeDir(const TProfile& profile, const TExportFile& descriptor) {
  // A client has one home directory and uses it whatever site the descriptor names.
  if (profile.Replication.Role == TReplicationRole::CLIENT) return profile.Replication.HomeDir;
  // On a server the first home directory whose issuer and branch both equal the descriptor's is
  // chosen.
  for (const THomeDirConfig& homeDir : profile.Replication.HomeDirs)
    if (homeDir.EmitentID == descriptor.EmitentID && homeDir.FilialID == descriptor.FilialID)
      return homeDir;
  // The ids are cast to 16 bits only to build the message text.
  throw TDiffMaker::EDiffError("Profile " + Quoted(profile.ProfileName) +
                               " has no home directory of " +
                               SiteText(static_cast<uint16_t>(descriptor.EmitentID),
                                        static_cast<uint16_t>(descriptor.FilialID)));
}

class TDiffMaker::TRun {
 public:
  // The parameters take the second export before the first, matching MakeDiff; homeDir_ is
  // resolved here, so a server without the site's directory throws before any other check.
  TRun(TDiffMaker& maker, const TExportFile& descriptor, const TComparisonResult& result,
       bool selectedOnly, TAdvancedReader& second, TAdvancedReader& first)
      : maker_(maker),
        descriptor_(descriptor),
        result_(result),
        selectedOnly_(selectedOnly),
        second_(second),
        first_(first),
        homeDir_(MergeHomeDir(maker.Owner(), descriptor)) {}

  void Run() {
    LoadMeta();
    CheckHeaders();
    MarkTables();
    std::string path = maker_.OutputPath(descriptor_);
    Log("Writing the diff export " + Quoted(path));
    TTableWriter writer(path, TCodePage(meta_.EffectiveCodePage()));
    FillHeader(writer.FileHeader);
    // Created before Open, so a failure in Open, in any table or in Close removes the file.
    TPartialFile partial(path);
    writer.Open();
    writer.WriteFileHeader();
    // Written once before the rows and again after the loop, so the second copy carries the row
    // counts that WriteTable added up.
    writer.WriteTableHeaders();
    for (size_t t = 0; t < result_.size(); ++t) {
      // Progress runs from 0 to count - 1: with 300 tables it reports 0 through 299 against 299.
      maker_.DoProgress(static_cast<int64_t>(t), static_cast<int64_t>(result_.size()) - 1);
      WriteTable(writer, t);
    }
    writer.WriteTableHeaders();
    writer.Close();
    partial.Done();
    Log("Diff export " + Quoted(path) + " written");
  }

 private:
  void Log(const std::string& text) {
    maker_.LogMessage(TLoggingLevel::DEBUG, &homeDir_, kLogSource, text);
  }
  [[noreturn]] void Fail(const std::string& text) { throw EDiffError(text); }

  void LoadMeta() {
    const std::string& path = maker_.Owner().Replication.MetaFile;
    if (path.empty())
      Fail("Profile " + Quoted(maker_.Owner().ProfileName) +
           " names no meta file (MetaFile), which the diff export is made under");
    // The loader can be replaced; the default turns a parse failure into an EDiffError naming the
    // file.
    maker_.MetaLoader(meta_, ReadWholeFile(path), path);
    if (meta_.Version < 0 || meta_.Version > UINT16_MAX)
      Fail("The meta configuration " + Quoted(path) + " has version " +
           std::to_string(meta_.Version) + ", outside 0 to 65535");
  }

  void CheckSite(TAdvancedReader& reader) {
    const TFileHeader& header = reader.Reader().FileHeader();
    // Compared with the home directory rather than the descriptor; on a server that directory was
    // itself chosen by the descriptor's site.
    if (header.EmitentID != homeDir_.EmitentID || header.FilialID != homeDir_.FilialID)
      Fail("The export " + Quoted(reader.Reader().Path()) + " is of " +
           SiteText(header.EmitentID, header.FilialID) + ", not of the home directory's " +
           SiteText(homeDir_.EmitentID, homeDir_.FilialID));
  }

  void CheckHeaders() {
    // Each export is first checked against the home directory, so a wrong site is reported with
    // the offending file's path.
    CheckSite(first_);
    CheckSite(second_);
    const TFileHeader& a = first_.Reader().FileHeader();
    const TFileHeader& b = second_.Reader().FileHeader();
    std::string files = Quoted(first_.Reader().Path()) + " and " + Quoted(second_.Reader().Path());
    if (a.EmitentID != b.EmitentID || a.FilialID != b.FilialID)
      Fail("The exports " + files + " are of different sites");
    if (a.Version != b.Version)
      Fail("The exports " + files + " have different format versions (" +
           std::to_string(a.Version) + " and " + std::to_string(b.Version) + ")");
    if (a.MetaVersion != b.MetaVersion)
      Fail("The exports " + files + " were made under different meta configuration versions (" +
           std::to_string(a.MetaVersion) + " and " + std::to_string(b.MetaVersion) + ")");
  }

  // Every record is checked against its tables before the file exists, so a
  // wrong result stops the diff with nothing written.
  void MarkTables() {
    // Limit is kMaxTables (300); 301 tables fail here, before any output.
    if (result_.size() > kMaxTables)
      Fail("The comparison has " + std::to_string(result_.size()) + " tables; a diff export " +
           "holds at most " + std::to_string(kMaxTables));
    // The comparison must hold one record list per table of each export, since tables are matched
    // by position.
    if (result_.size() != first_.TableCount() || result_.size() != second_.TableCount())
      Fail("The comparison has " + std::to_string(result_.size()) + " tables but the exports " +
           std::to_string(first_.TableCount()) + " and " + std::to_string(second_.TableCount()));
    marked_.assign(result_.size(), false);
    for (size_t t = 0; t < result_.size(); ++t) {
      uint64_t rowsA = first_.Table(t).RowCount();
      uint64_t rowsB = second_.Table(t).RowCount();
      for (size_t r = 0; r < result_[t].size(); ++r) {
        const TVisualRecord& record = result_[t][r];
        // DIFFERENT is the highest known state, so any larger value, such as 7, is refused.
        if (record.State > TVisualRecord::DIFFERENT)
          Fail("Record " + std::to_string(r) + " of table " + std::to_string(t) +
               " has the unknown state " + std::to_string(record.State));
        // Unchecked differences are validated too, so a bad record fails whatever selectedOnly is.
        if (!record.IsDifference()) continue;
        // Marks tables with at least one difference, so WriteTable can skip the rest without
        // walking their records.
        marked_[t] = true;
        // Inserts and updates read the first export's row through FirstIndex; deletes read the
        // second's through SecondIndex, the same choice WriteTable's switch makes.
        bool needsA = record.State != TVisualRecord::ONLY_SECOND;
        int32_t index = needsA ? record.FirstIndex : record.SecondIndex;
        if (index < 0 || static_cast<uint64_t>(index) >= (needsA ? rowsA : rowsB))
          Fail("Record " + std::to_string(r) + " of table " + std::to_string(t) + " names row " +
               std::to_string(index) + ", which the " + (needsA ? "first" : "second") +
               " export does not have");
      }
    }
  }

  void FillHeader(TFileHeader& header) {
    FillExportFileHeader(header, meta_, descriptor_, homeDir_);
    for (const TTableHeader& source : first_.Reader().FileHeader().Tables) {
      TTableHeader& table = header.Tables.emplace_back(source);
      // Offsets and counts are zeroed for the writer to fill; field Source pointers are cleared so
      // the copy keeps no link into the first reader.
      table.DataOffset = 0;
      table.RowCount = 0;
      for (TFieldHeader& field : table.Fields) field.Source = nullptr;
    }
    // Fits 16 bits because MarkTables already capped the table count at 300.
    header.TableCount = static_cast<uint16_t>(header.Tables.size());
  }

  // Every table gets the offset where its rows would start, also one
  // without rows, so no offset points into the headers.
  void WriteTable(TTableWriter& writer, size_t t) {
    // Called for every table, marked or not, so each one gets its own start offset.
    writer.BeginTable(t);
    TTableHeader& table = writer.FileHeader.Tables[t];
    if (marked_[t]) {
      TTableReader& a = first_.Table(t);
      TTableReader& b = second_.Table(t);
      for (const TVisualRecord& record : result_[t]) {
        // Equal records are never written; with selectedOnly, unchecked differences are skipped as
        // well.
        if (!record.IsDifference() || (selectedOnly_ && !record.Checked)) continue;
        uint8_t kind;
        TTableReader* source;
        int32_t index;
        switch (record.State) {
          case TVisualRecord::ONLY_FIRST:
            kind = kRowInsert, source = &a, index = record.FirstIndex;
            break;
          case TVisualRecord::DIFFERENT:
            kind = kRowUpdate, source = &a, index = record.FirstIndex;
            break;
          // Only ONLY_SECOND reaches here: non-differences were skipped above and unknown states
          // were refused in MarkTables.
          default:
            kind = kRowDelete, source = &b, index = record.SecondIndex;
            break;
        }
        // Straight from the file's window into the writer's buffer: the
        // row's values are never looked at.
        TExportReader::TRowList::TEntry entry =
            source->RowList().GetEntry(static_cast<uint64_t>(index));
        TExportReader& file = source == &a ? first_.Reader() : second_.Reader();
        // Reading from Offset + kRowHeaderSize skips the stored row header, so the source's old
        // kind is dropped and only `kind` is written; the index was range-checked in MarkTables.
        writer.WriteRecord(kind, file.PeekData(entry.PayloadLength, entry.Offset + kRowHeaderSize),
                           entry.PayloadLength);
        ++table.RowCount;
      }
    }
    // Flushed after each table, empty tables included.
    writer.Flush();
    Log("Table " + Quoted(first_.Reader().TableNames(t).Name) + ": " +
        std::to_string(table.RowCount) + " rows");
  }

  TDiffMaker& maker_;
  const TExportFile& descriptor_;
  const TComparisonResult& result_;
  bool selectedOnly_;
  TAdvancedReader& second_;
  TAdvancedReader& first_;
  const THomeDirConfig& homeDir_;
  TMetaConfig meta_;
  std::vector<bool> marked_;
};

// The default meta loader parses the bytes and wraps any std::exception in an EDiffError naming
// the file.
TDiffMaker::TDiffMaker(TProfile& owner)
    : TWorker(owner),
      MetaLoader([](TMetaConfig& meta, std::string_view content, const std::string& name) {
        try {
          meta.LoadFromString(content);
        } catch (const std::exception& error) {
          throw EDiffError("Cannot load the meta configuration " + Quoted(name) + ": " +
                           error.what());
        }
      }) {}

std::string TDiffMaker::OutputPath(const TExportFile& descriptor) const {
  // Uses the same home-directory rule as MakeDiff, so on a server a descriptor of an unknown site
  // throws here too.
  return JoinPath(MergeHomeDir(Owner(), descriptor).WorkFolder(), descriptor.DataFileName());
}

void TDiffMaker::MakeDiff(const TExportFile& descriptor, const TComparisonResult& result,
                          bool selectedOnly, TAdvancedReader& second, TAdvancedReader& first) {
  DoStarted();
  // DoFinished runs on both paths, and on failure the exception is rethrown unchanged.
  try {
    TRun(*this, descriptor, result, selectedOnly, second, first).Run();
  } catch (...) {
    DoFinished();
    throw;
  }
  DoFinished();
}

}  // namespace Quillomar
