/*
 * Reads one table of an export: its row list, the current row's bytes and where each field's value
 * starts in them, and turns values into display text or stored number bytes. SetRow copies a row's
 * payload into a reusable buffer and indexes the field positions from the file's bytes; every
 * field accessor then works on that current row. The constructor loads row 0, so a non-empty table
 * always has a current row and a damaged first row fails at once. Positions live in compact arrays
 * and reach the field headers only through Fields. TAdvancedReader opens the file and builds one
 * table reader per table, so any table's row-0 error makes opening fail.
 */
#include "container/advreader.h"

#include <cstring>

#include "container/field_text.h"
#include "container/oracle_number.h"
#include "platform/exception.h"
#include "platform/hex.h"

namespace Quillomar {
namespace {

// Some of these texts are compared verbatim by the tests, so changing one changes what callers and
// tests see.
const char kBadTable[] = "Неверный ID таблицы";
const char kBadRow[] = "Неверный индекс записи";
const char kBadField[] = "Неверный индекс поля";
const char kRowOverrun[] = "Указатель чтения ряда вышел за размер ряда";
const char kUnknownType[] = "Неизвестный тип данных!";
const char kBadTableIndex[] = "Неверный индекс таблицы!";
// Appended to binary values cut for display.
const char kEllipsis[] = "\xE2\x80\xA6";

// memcpy reads a possibly unaligned 16-bit value in host byte order.
uint16_t Read16(const uint8_t* at) {
  uint16_t value;
  std::memcpy(&value, at, 2);
  return value;
}

}  // namespace

TTableReader::TTableReader(TExportReader& reader, size_t tableIndex)
    : reader_(&reader), tableIndex_(tableIndex) {
  if (tableIndex >= reader.FileHeader().Tables.size()) throw Exception(kBadTable);
  reader.FillRowList(tableIndex, rows_);
  const TTableHeader& table = Header();
  fields_.reserve(table.Fields.size());
  for (size_t i = 0; i < table.Fields.size(); ++i) {
    TMyFieldHeader& field = fields_.emplace_back();
    static_cast<TFieldHeader&>(field) = table.Fields[i];
    // Only an IsKey of exactly 1 marks a key field; KeyFields keeps them in field order, e.g. {0,
    // 2} when the first and third fields are keys.
    if (field.IsKey == 1) keyFields_.push_back(static_cast<uint32_t>(i));
    // The storage types are kept as a flat byte array so that indexing a row does not walk the
    // larger field headers.
    types_.push_back(field.StorageType);
  }
  positions_.assign(fields_.size(), 0);
  // An empty table is left without a current row (-1), so field reads on it throw kBadRow.
  if (rows_.Count() > 0) SetRow(0);
}

const TTableHeader& TTableReader::Header() const {
  return reader_->FileHeader().Tables[tableIndex_];
}

std::string TTableReader::TableName() const {
  const TExportReader::TNames& names = reader_->TableNames(tableIndex_);
  return names.Alias.empty() ? names.Name : names.Alias;
}

void TTableReader::CheckField(size_t field) const {
  if (field >= fields_.size()) throw Exception(kBadField);
}

std::string TTableReader::FieldName(size_t field) const {
  CheckField(field);
  return reader_->FieldNames(tableIndex_, field).Name;
}

std::string TTableReader::FieldDisplayName(size_t field) const {
  CheckField(field);
  const TExportReader::TNames& names = reader_->FieldNames(tableIndex_, field);
  return names.Alias.empty() ? names.Name : names.Alias;
}

std::string TTableReader::ValuePlace(size_t field) const {
  return "the value of field " + std::to_string(field) + " (\"" +
         reader_->FieldNames(tableIndex_, field).Name + "\"), row " + std::to_string(current_) +
         " of table " + std::to_string(tableIndex_) + " (\"" +
         reader_->TableNames(tableIndex_).Name + "\") in export file \"" + reader_->Path() + "\"";
}

uint8_t TTableReader::FieldType(size_t field) const {
  CheckField(field);
  return fields_[field].StorageType;
}

void TTableReader::SetRow(uint64_t row) {
  if (row >= rows_.Count()) throw Exception(kBadRow);
  // Selecting the current row again keeps the buffer, so pointers from FieldData or RowData stay
  // valid.
  if (static_cast<int64_t>(row) == current_) return;
  TExportReader::TRowList::TEntry entry = rows_.GetEntry(row);
  size_t capacity = kRowHeaderSize + entry.PayloadLength;
  // The row buffer is replaced only when the new record does not fit; the
  // allocation per row would otherwise dominate reading.
  if (!row_ || row_->Capacity() < capacity) {
    // The old buffer is freed before the larger one is made, and current_ is cleared so a failed
    // allocation leaves no stale row.
    row_.reset();
    current_ = -1;
    row_ = std::make_unique<TRowDataHandler>(capacity);
  }
  // current_ stays -1 until the copy and the indexing succeed, so a row that fails indexing cannot
  // be read afterwards.
  current_ = -1;
  row_->SetHeader(entry.Kind, entry.PayloadLength);
  row_->SetPosition(0);
  // The payload follows the record's header, hence the offset past kRowHeaderSize.
  const uint8_t* payload = reader_->PeekData(entry.PayloadLength, entry.Offset + kRowHeaderSize);
  std::memcpy(row_->Payload(), payload, entry.PayloadLength);
  // Indexed from the window rather than the fresh copy: loads from bytes just
  // stored would wait on the copy's stores.
  IndexFields(payload, entry.PayloadLength);
  current_ = static_cast<int64_t>(row);
  // rowOffset_ is where the record starts, its header included.
  rowOffset_ = entry.Offset;
}

const std::vector<TTableReader::TMyFieldHeader>& TTableReader::Fields() const {
  // Positions are copied into the headers on each call, so the result reflects the row current at
  // that moment.
  for (size_t i = 0; i < fields_.size(); ++i) fields_[i].Position = positions_[i];
  return fields_;
}

void TTableReader::IndexFields(const uint8_t* payload, size_t length) {
  size_t position = 0;
  const size_t count = types_.size();
  const uint8_t* types = types_.data();
  uint32_t* positions = positions_.data();
  // Each field's start is checked before it is read, so an overrun is caught only when another
  // field follows. For example, a text prefix of 10 in a 6-byte row moves field 0 to position 12,
  // and field 1 then throws; had field 0 been last, nothing would throw here.
  for (size_t i = 0; i < count; ++i) {
    positions[i] = static_cast<uint32_t>(position);
    if (position > length) throw Exception(kRowOverrun);
    switch (types[i]) {
      case kStorageText:
      case kStorageChar:
      case kStorageBinary:
        // A length prefix cut off by the end of the row is not read: the
        // value ends past the row whatever it says, so a following field
        // fails here and a last one fails when it is read.
        if (length - position < 2) {
          // One past the end makes the next field's start check fail.
          position = length + 1;
          break;
        }
        // Texts, chars and binaries take a 2-byte length prefix plus that many bytes.
        position += 2u + Read16(payload + position);
        break;
      case kStorageNumber:
        if (length - position < 1) {
          position = length + 1;
          break;
        }
        // A number's first byte counts the bytes after it.
        position += 1u + payload[position];
        break;
      case kStorageDateTime:
        // Dates are not checked here; a short date fails at the next field's start check or when
        // it is read.
        position += 8;
        break;
      default:
        throw Exception(kUnknownType);
    }
  }
}

TRowDataHandler& TTableReader::CurrentRowHandler() {
  // Throws when no row was ever loaded or the last load failed.
  if (!row_ || current_ < 0) throw Exception(kBadRow);
  return *row_;
}

const uint8_t* TTableReader::RowData(uint64_t row) {
  SetRow(row);
  // The pointer is into the reusable buffer, so a later SetRow to another row overwrites or
  // replaces what it points at.
  return row_->Payload();
}

uint16_t TTableReader::RowLength(uint64_t row) {
  SetRow(row);
  return row_->PayloadLength();
}

const uint8_t* TTableReader::FieldData(size_t field) {
  CheckField(field);
  TRowDataHandler& row = CurrentRowHandler();
  return row.Payload() + positions_[field];
}

size_t TTableReader::FieldDataSize(size_t field) {
  CheckField(field);
  TRowDataHandler& row = CurrentRowHandler();
  size_t position = positions_[field];
  size_t length = row.PayloadLength();
  // position is checked first, so length - position cannot wrap when a field starts past the end.
  auto need = [&](size_t bytes) {
    if (position > length || bytes > length - position) throw Exception("Row position overflow!");
  };
  switch (types_[field]) {
    case kStorageText:
    case kStorageChar:
    case kStorageBinary:
      need(2);
      return Read16(row.Payload() + position);
    case kStorageNumber:
      need(1);
      // A number's size counts its length byte, e.g. 5 for a 4-byte value.
      return 1u + row.Payload()[position];
    case kStorageDateTime:
      return 8;
    default:
      throw Exception(kUnknownType);
  }
}

std::string TTableReader::FieldAsText(size_t field) {
  CheckField(field);
  TRowDataHandler& row = CurrentRowHandler();
  row.SetPosition(positions_[field]);
  uint8_t type = types_[field];
  // Types above kStorageChar are refused before the switch, so the default branch takes only the
  // text types.
  if (type > kStorageChar) throw Exception(kUnknownType);
  switch (type) {
    case kStorageNumber: {
      TOraNumber number = row.ReadNumber();
      if (IsNullNumber(number.data())) return "NULL";
      return NumberText(NumberToFloat(number.data()));
    }
    case kStorageDateTime: {
      double value = row.ReadDateTime();
      // A date of 0.0 reads as NULL, so a value stored as serial zero cannot be shown as a date.
      if (value == 0.0) return "NULL";
      return DateTimeText(value);
    }
    case kStorageBinary: {
      uint8_t buffer[kDisplayBytes];
      // ReadBytes copies at most the buffer's size and returns the length the value claims; 0
      // stands for NULL and empty alike.
      uint16_t stored = row.ReadBytes(buffer, sizeof buffer);
      if (stored == 0) return "NULL";
      if (stored <= sizeof buffer) return BytesToHex(buffer, stored);
      // Too long for the display buffer: show its start, marked as cut, once
      // the whole value is known to lie within the row.
      size_t position = row.Position();
      // The whole claimed value must lie in the row: e.g. a claim of 300 with 200 bytes present
      // needs 302 bytes from the position and throws.
      if (2u + stored > row.PayloadLength() - position) throw Exception("Row position overflow!");
      // The shown bytes start two past the position, after the length prefix; only the first
      // kDisplayBytes are taken.
      return BytesToHex(row.Payload() + position + 2, kDisplayBytes) + kEllipsis;
    }
    default: {
      std::string_view text = row.ReadTextView();
      if (text.empty()) return "NULL";
      std::string decoded;
      // The lambda lets Decode build the place text only when it fails.
      reader_->CodePage().Decode(text, decoded, [&] { return ValuePlace(field); });
      return decoded;
    }
  }
}

TOraNumber TTableReader::FieldNumber(size_t field) {
  CheckField(field);
  TRowDataHandler& row = CurrentRowHandler();
  // The type is checked before the read position moves, so a wrong field leaves the row untouched.
  if (types_[field] != kStorageNumber)
    throw Exception("Field " + std::to_string(field) + " (\"" + FieldName(field) + "\") of table " +
                    std::to_string(tableIndex_) + " (\"" + reader_->TableNames(tableIndex_).Name +
                    "\") in export file \"" + reader_->Path() + "\" is not a number field");
  row.SetPosition(positions_[field]);
  return row.ReadNumber();
}

// ---------------------------------------------------------- TAdvancedReader

TAdvancedReader::TAdvancedReader(const std::string& path, TCodePage codePage)
    : reader_(std::move(codePage)) {
  // The file is opened first, because each table reader reads its header and its row list from it.
  reader_.Open(path);
  size_t count = reader_.FileHeader().Tables.size();
  tables_.reserve(count);
  // Each table reader loads its row 0 here, so an error in any table's first row aborts the whole
  // open.
  for (size_t i = 0; i < count; ++i) tables_.push_back(std::make_unique<TTableReader>(reader_, i));
}

TAdvancedReader::~TAdvancedReader() {
  // The table readers point at reader_, so they are released first.
  for (auto& table : tables_) table.reset();
}

TTableReader& TAdvancedReader::Table(size_t index) {
  if (index >= tables_.size()) throw Exception(kBadTableIndex);
  return *tables_[index];
}

}  // namespace Quillomar
