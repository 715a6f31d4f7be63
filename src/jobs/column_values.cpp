/*
 * Turns each exported column's value into the bytes its storage type keeps and appends them to the
 * row. Append picks a number, date-time, byte or text writer by the link's storage type. Each
 * writer reads the query's current row and throws TExporter::EExportError naming the column's
 * place when the field cannot hold the value. The writers pass scratch_ to the query reads, and
 * AppendText also reuses encoded_, so no allocation is needed per value. NumberOfDecimalText
 * chooses the integer or the text NUMBER encoding, and RowKindOf classifies an incremental row by
 * its change numbers and flag.
 */
#include "jobs/column_values.h"

#include <charconv>

#include "db/sql/conversions.h"
#include "jobs/export_texts.h"
#include "jobs/exporter.h"
#include "platform/hex.h"

namespace Quillomar {
namespace {

// Gives the place used in every error message, e.g. column "CODE" of table "T_CUSTOMER".
std::string Place(const TFieldLink& link) {
  return "column \"" + link.Name + "\" of table \"" + link.Table + "\"";
}

}  // namespace

TOraNumber NumberOfDecimalText(std::string_view text) {
  // Up to 18 digits always fit 64 bits.
  size_t digits = !text.empty() && text[0] == '-' ? text.size() - 1 : text.size();
  // An empty text or a lone "-" counts 0 digits and goes straight to the text codec.
  // "-999999999999999999" counts 18 and is tried as an int64.
  if (digits > 0 && digits <= 18) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A text from_chars does not consume fully, such as "12.5" stopping at the dot, falls through
    // to the text encoding, so both paths must give the same bytes.
    if (error == std::errc() && end == text.data() + text.size()) return EncodeNumber(value);
  }
  // Longer integers, decimals and malformed texts end here; any exception from the codec reaches
  // AppendNumber's catch.
  return EncodeNumber(text);
}

void TColumnValueWriter::Append(TDbQuery& query, const TFieldLink& link, TRowDataHandler& row) {
  switch (link.StorageType) {
    case kStorageNumber:
      AppendNumber(query, link, row);
      return;
    case kStorageDateTime:
      // A null reads as 0.
      row.WriteDateTime(query.AsDateTime(link.Column));
      return;
    case kStorageBinary:
      AppendBytes(query, link, row);
      return;
    case kStorageText:
      AppendText(query, link, row);
      return;
    // Any storage type not handled above stops the export, with the type's number in the message.
    default:
      throw TExporter::EExportError("The " + Place(link) + " has storage type " +
                                    std::to_string(link.StorageType) +
                                    ", which an export cannot hold");
  }
}

void TColumnValueWriter::AppendNumber(TDbQuery& query, const TFieldLink& link,
                                      TRowDataHandler& row) {
  // Written as the NUMBER of a null value.
  static constexpr uint8_t kNullNumber[1] = {0};
  int64_t integer = 0;
  double real = 0;
  TOraNumber number;
  std::string_view text;
  // ExactNumber reports which of integer, real or text it filled; only the matching output is read
  // below.
  switch (query.ExactNumber(link.Column, integer, real, text, scratch_)) {
    case TDbNumberForm::NULL_VALUE:
      row.WriteNumber(kNullNumber);
      return;
    case TDbNumberForm::INTEGER:
      row.WriteNumber(EncodeNumber(integer));
      return;
    case TDbNumberForm::FLOAT:
      // Fails for doubles outside NUMBER's range, e.g. 1e126 or 1e-131 as the tests expect.
      if (EncodeShortestNumber(real, number)) {
        row.WriteNumber(number);
        return;
      }
      // Out of a NUMBER's range: the decimal text makes the message.
      text = scratch_ = FloatToDecimalText(real);
      // Both a refused FLOAT and a DECIMAL leave with text set, so one catch below builds every
      // number error.
      break;
    case TDbNumberForm::DECIMAL:
      break;
  }
  try {
    number = NumberOfDecimalText(text);
  } catch (const std::exception& error) {
    throw TExporter::EExportError("The value " + std::string(text) + " of the " + Place(link) +
                                  " cannot be stored as a NUMBER: " + error.what());
  }
  row.WriteNumber(number);
}

void TColumnValueWriter::AppendText(TDbQuery& query, const TFieldLink& link, TRowDataHandler& row) {
  // A null reads as empty text, which is what the row keeps for it.
  std::string_view text = query.TextView(link.Column, scratch_);
  // The place is passed as a lambda, so its string is built only if EncodeView calls it.
  std::string_view encoded = codePage_.EncodeView(text, encoded_, [&] { return Place(link); });
  // The limit applies to the encoded length in the code page, not the source text's bytes; a
  // FieldSize of 0 refuses any non-empty text.
  if (encoded.size() > link.FieldSize)
    throw TExporter::EExportError("The value \"" + std::string(text) + "\" of the " + Place(link) +
                                  " is " + std::to_string(encoded.size()) + " characters long in " +
                                  codePage_.Name() + ", more than the field's " +
                                  std::to_string(link.FieldSize));
  row.WriteText(encoded);
}

void TColumnValueWriter::AppendBytes(TDbQuery& query, const TFieldLink& link,
                                     TRowDataHandler& row) {
  // A null reads as no bytes, which is what the row keeps for it.
  std::string_view bytes = query.BytesView(link.Column, scratch_);
  // kMaxBinaryLength caps the field size, so a field declared larger still takes no more.
  size_t limit = std::min<size_t>(link.FieldSize, kMaxBinaryLength);
  if (bytes.size() > limit) {
    // At most the first 32 bytes go into the message as hex, followed by "..." when more were cut
    // off; 40 bytes show 32 and the ellipsis.
    std::string_view shown(bytes.data(), std::min<size_t>(bytes.size(), 32));
    throw TExporter::EExportError("The value " + BytesToHex(shown) +
                                  (shown.size() < bytes.size() ? "..." : "") + " of the " +
                                  Place(link) + " is " + std::to_string(bytes.size()) +
                                  " bytes long, more than the field's " + std::to_string(limit));
  }
  row.WriteBytes(bytes.data(), bytes.size());
}

// Each kind needs one strictly greatest change number. A nonzero flag turns an update into an
// insert and a delete into a skip; insert 3, update 9, delete 4 with flag 2 gives kRowInsert.
uint8_t RowKindOf(uint64_t insertChange, uint64_t updateChange, uint64_t deleteChange,
                  int64_t flag) {
  if (insertChange > updateChange && insertChange > deleteChange) return kRowInsert;
  if (updateChange > insertChange && updateChange > deleteChange)
    return flag == 0 ? kRowUpdate : kRowInsert;
  if (deleteChange > insertChange && deleteChange > updateChange)
    return flag == 0 ? kRowDelete : kRowSkip;
  // Reached on any tie for the top, all zeros included.
  throw TExporter::EExportError("No change number of the row is the greatest (insert " +
                                std::to_string(insertChange) + ", update " +
                                std::to_string(updateChange) + ", delete " +
                                std::to_string(deleteChange) + ")");
}

}  // namespace Quillomar
