/*
 * Builds an export file in a fixed order of calls. Table and field headers are first collected in
 * the public FileHeader, with AddTable and AddField storing names in the writer's code page. Open
 * empties the file, WriteFileHeader writes the fixed file header and marks where the header area
 * starts, and WriteTableHeaders writes each table header followed by its field headers there. Rows
 * pass through one 128 KiB buffer, and BeginTable flushes it before recording a table's
 * DataOffset. A second WriteTableHeaders overwrites the first copy in place, checked against the
 * row counts kept in written_.
 */
#include "container/table_writer.h"

#include <cstring>

#include "platform/exception.h"

namespace Quillomar {

// The row buffer is allocated once and reused for the writer's life; no file is touched until
// Open.
TTableWriter::TTableWriter(std::string path, TCodePage codePage)
    : path_(std::move(path)),
      codePage_(std::move(codePage)),
      buffer_(std::make_unique<uint8_t[]>(kBufferSize)) {}

TTableHeader& TTableWriter::AddTable(std::string_view name, std::string_view alias) {
  if (FileHeader.Tables.size() >= UINT16_MAX)
    throw Exception("TTableWriter::AddTable: \"" + path_ + "\" cannot hold more than " +
                    std::to_string(UINT16_MAX) + " tables");
  // The new table's index is the current size; it is used only to name the table in encoding
  // errors.
  std::string index = std::to_string(FileHeader.Tables.size());
  TTableHeader table;
  // A name the code page cannot hold throws here, before push_back, so a refused table leaves
  // FileHeader unchanged and the next AddTable reuses the same index.
  SetStoredName(table.TableName, name, codePage_, "the name of table " + index);
  SetStoredName(table.TableAlias, alias, codePage_,
                "the alias of table " + index + " \"" + std::string(name) + "\"");
  // push_back may move the vector, which is why a reference from an earlier AddTable must not be
  // kept.
  FileHeader.Tables.push_back(std::move(table));
  // Keeping TableCount in step with the list is what lets WriteFileHeader's count check pass.
  FileHeader.TableCount = static_cast<uint16_t>(FileHeader.Tables.size());
  return FileHeader.Tables.back();
}

TFieldHeader& TTableWriter::AddField(size_t tableIndex, std::string_view name,
                                     std::string_view alias) {
  if (tableIndex >= FileHeader.Tables.size())
    throw Exception("TTableWriter::AddField: table index " + std::to_string(tableIndex) +
                    " is out of range (" + std::to_string(FileHeader.Tables.size()) + " tables)");
  TTableHeader& table = FileHeader.Tables[tableIndex];
  if (table.Fields.size() >= UINT16_MAX)
    throw Exception("TTableWriter::AddField: a table cannot hold more than " +
                    std::to_string(UINT16_MAX) + " fields");
  // The table is named by decoding its stored name back, giving text such as field 0 of table
  // "JOBS".
  std::string place = "field " + std::to_string(table.Fields.size()) + " of table \"" +
                      codePage_.DecodeForMessage(StoredName(table.TableName)) + "\"";
  TFieldHeader field;
  SetStoredName(field.FieldName, name, codePage_, "the name of " + place);
  SetStoredName(field.FieldAlias, alias, codePage_, "the alias of " + place);
  // As with tables, appending may move Fields and invalidate references returned earlier for this
  // table.
  table.Fields.push_back(field);
  table.FieldCount = static_cast<uint16_t>(table.Fields.size());
  return table.Fields.back();
}

// Builds the location for an encoding error, adding as much as the state allows. Before
// BeginTable, currentTable_ is SIZE_MAX and only the field index is given. The row is the count
// already written for the current table, so it is the zero-based index of the row being built:
// after one row, a failing value reports row 1.
std::string TTableWriter::FieldPlace(size_t field) const {
  std::string place = "export file \"" + path_ + "\"";
  if (currentTable_ >= FileHeader.Tables.size()) return place + ", field " + std::to_string(field);
  const TTableHeader& table = FileHeader.Tables[currentTable_];
  place += ", table \"" + codePage_.DecodeForMessage(StoredName(table.TableName)) + "\"";
  if (currentTable_ < written_.size()) place += ", row " + std::to_string(written_[currentTable_]);
  // A field index beyond the table's list is reported as a bare number rather than a name.
  if (field >= table.Fields.size()) return place + ", field " + std::to_string(field);
  return place + ", field \"" +
         codePage_.DecodeForMessage(StoredName(table.Fields[field].FieldName)) + "\"";
}

void TTableWriter::WriteText(TRowDataHandler& row, size_t field, std::string_view text) {
  // The location is passed as a callback, so its string is built only when a character is refused;
  // encoded_ is reused between calls.
  codePage_.Encode(text, encoded_, [&] { return FieldPlace(field); });
  // The row receives the code-page bytes, so the value's stored length counts those bytes and not
  // UTF-8 bytes.
  row.WriteText(encoded_);
}

void TTableWriter::CheckOpen(const char* operation) const {
  if (!file_.IsOpen())
    throw Exception(std::string("TTableWriter::") + operation + ": the file \"" + path_ +
                    "\" is not open");
}

void TTableWriter::Open() {
  // Emptied, not just overwritten: the tail of an older, longer file would
  // otherwise travel on (and be signed) with the new export.
  file_ = TFileHandle::OpenForWriting(path_, true);
  file_.AdviseSequential();
  // Resetting every position lets a writer be opened again and start from a clean state.
  headerAreaPosition_ = 0;
  headerAreaSize_ = 0;
  buffered_ = 0;
  // One counter per table known at this moment; BeginTable grows the list if tables are added
  // later.
  written_.assign(FileHeader.Tables.size(), 0);
  // SIZE_MAX means no table has been begun, so WriteRow takes the slow path and counts nothing.
  currentTable_ = SIZE_MAX;
}

void TTableWriter::WriteFileHeader() {
  CheckOpen("WriteFileHeader");
  if (FileHeader.TableCount != FileHeader.Tables.size())
    throw Exception("TTableWriter::WriteFileHeader: TableCount is " +
                    std::to_string(FileHeader.TableCount) + " but " +
                    std::to_string(FileHeader.Tables.size()) + " table headers are listed");
  // Only the stored base part of the header is written, not the Tables list.
  const TFileHeaderStore_v2& store = FileHeader;
  file_.Write(&store, sizeof store);
  headerAreaPosition_ = 0;
  // The position after the file header is where the header area starts; a nonzero value also
  // serves as the sign that the file header was written.
  headerAreaPosition_ = file_.Position();
}

void TTableWriter::WriteTableHeaders() {
  CheckOpen("WriteTableHeaders");
  if (headerAreaPosition_ == 0)
    throw Exception("TTableWriter::WriteTableHeaders: the file header of \"" + path_ +
                    "\" has not been written");
  std::vector<uint8_t> area;
  // The whole area is assembled in memory, each table header followed by its field headers, so it
  // goes out in one write.
  for (size_t t = 0; t < FileHeader.Tables.size(); ++t) {
    const TTableHeader& table = FileHeader.Tables[t];
    if (table.FieldCount != table.Fields.size())
      throw Exception("TTableWriter::WriteTableHeaders: table " + std::to_string(t) + " (" +
                      StoredName(table.TableName) + ") has FieldCount " +
                      std::to_string(table.FieldCount) + " but " +
                      std::to_string(table.Fields.size()) + " field headers");
    // A table with no rows written is not checked, which lets the first call pass while every
    // RowCount is still 0. For example, one row written with RowCount left at 0 fails with
    // "RowCount 0 but 1 rows".
    if (t < written_.size() && written_[t] != 0 && written_[t] != table.RowCount)
      throw Exception("TTableWriter::WriteTableHeaders: table " + std::to_string(t) + " (" +
                      StoredName(table.TableName) + ") has RowCount " +
                      std::to_string(table.RowCount) + " but " + std::to_string(written_[t]) +
                      " rows were written");
    const TTableHeaderStore& tableStore = table;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&tableStore);
    area.insert(area.end(), bytes, bytes + sizeof tableStore);
    for (const TFieldHeader& field : table.Fields) {
      const TFieldHeaderStore& fieldStore = field;
      bytes = reinterpret_cast<const uint8_t*>(&fieldStore);
      area.insert(area.end(), bytes, bytes + sizeof fieldStore);
    }
  }
  // The second writing lands on the first; a different size would cut into
  // the rows or leave stale headers.
  if (headerAreaSize_ != 0 && area.size() != headerAreaSize_)
    throw Exception("TTableWriter::WriteTableHeaders: the header area of \"" + path_ +
                    "\" changed size from " + std::to_string(headerAreaSize_) + " to " +
                    std::to_string(area.size()) + " bytes");
  // The first call fixes the size that every later call must match.
  headerAreaSize_ = area.size();
  // The area is written at its recorded position, leaving the file position just after it; on the
  // first call that is where the rows begin.
  file_.Seek(headerAreaPosition_);
  // With no tables the area is empty and nothing is written, so the file holds only the file
  // header.
  if (!area.empty()) file_.Write(area.data(), area.size());
}

void TTableWriter::BeginTable(size_t tableIndex) {
  CheckOpen("BeginTable");
  if (tableIndex >= FileHeader.Tables.size())
    throw Exception("TTableWriter::BeginTable: table index " + std::to_string(tableIndex) +
                    " is out of range (" + std::to_string(FileHeader.Tables.size()) + " tables)");
  // Rows still in the buffer belong before this table's data.
  Flush();
  // After the flush the file position is where this table's rows will start. A table begun with no
  // rows gets the offset where the previous table's rows ended.
  FileHeader.Tables[tableIndex].DataOffset = file_.Position();
  // Grows the counters for tables added after Open, so the row counts and the check in
  // WriteTableHeaders cover them.
  if (written_.size() < FileHeader.Tables.size()) written_.resize(FileHeader.Tables.size(), 0);
  currentTable_ = tableIndex;
}

void TTableWriter::WriteRowSlowly(const TRowDataHandler& row) {
  CheckOpen("WriteRow");
  // A record is its row header followed directly by its payload.
  size_t size = row.RecordSize() + row.PayloadLength();
  // The buffer is flushed before a record that would overflow it, so each record stays whole and
  // in order.
  if (buffered_ + size > kBufferSize) Flush();
  // Header and payload lie back to back in the row's block.
  std::memcpy(buffer_.get() + buffered_, row.Record(), size);
  buffered_ += size;
  // Rows are counted only once a table has been begun.
  if (currentTable_ < written_.size()) ++written_[currentTable_];
}

void TTableWriter::WriteRecordSlowly(uint8_t kind, const uint8_t* payload, uint16_t length) {
  CheckOpen("WriteRecord");
  size_t size = kRowHeaderSize + length;
  if (buffered_ + size > kBufferSize) Flush();
  uint8_t* at = buffer_.get() + buffered_;
  // The record starts with a kind byte, then its 2-byte length as stored in memory, then the
  // payload at kRowHeaderSize.
  at[0] = kind;
  std::memcpy(at + 1, &length, 2);
  std::memcpy(at + kRowHeaderSize, payload, length);
  buffered_ += size;
  if (currentTable_ < written_.size()) ++written_[currentTable_];
}

void TTableWriter::Flush() {
  // An empty buffer returns before CheckOpen, so flushing with nothing buffered needs no open
  // file.
  if (buffered_ == 0) return;
  CheckOpen("Flush");
  size_t size = buffered_;
  // The count is cleared before writing, so a failing write does not leave the same bytes queued a
  // second time.
  buffered_ = 0;
  file_.Write(buffer_.get(), size);
}

void TTableWriter::Close() {
  // Closing a writer that is not open does nothing; otherwise buffered rows go out before the file
  // is closed.
  if (!file_.IsOpen()) return;
  Flush();
  file_.Close();
}

}  // namespace Quillomar
