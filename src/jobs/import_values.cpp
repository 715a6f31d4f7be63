/*
 * Implements TImportRowBinder. Apply reads one loaded row from position 0, field by field in
 * header order. It checks the fields whose CheckType names the site against TImportSite, and binds
 * the matching parameter when bind is set. Each field is read even without a parameter, because
 * the values are read in sequence and a skipped read would shift every later field. Every refusal
 * goes through Refuse, which adds the table, the one-based row number and the field name, and
 * raises ECheckError for a value of another site and EImportError for anything else.
 */
#include "jobs/import_values.h"

#include "container/oracle_number.h"
#include "jobs/importer.h"
#include "platform/hex.h"

namespace Quillomar {
namespace {

// Values of TFieldParams::CheckType as the field headers carry them.
constexpr uint8_t kCheckEmitentID = 1;
// CheckType 2: a number compared, as text, with the site's branch number.
constexpr uint8_t kCheckFilialID = 2;
// CheckType 3: a binary value (as hex) or a text compared with the site's client GUID digits.
constexpr uint8_t kCheckClientGUID = 3;

}  // namespace

// The site numbers are turned into text once, so each row compares text without formatting.
// EmitentID 12 gives "12". The binder keeps references to codePage, site and header, so these must
// outlive it.
TImportRowBinder::TImportRowBinder(const TCodePage& codePage, const TImportSite& site,
                                   std::string table, const TTableHeader& header)
    : codePage_(codePage),
      site_(site),
      table_(std::move(table)),
      header_(header),
      emitentText_(std::to_string(site.EmitentID)),
      filialText_(std::to_string(site.FilialID)) {}

// Storage types above kStorageChar are refused before any row is read. The message gives the
// zero-based field index along with the name.
void TImportRowBinder::CheckStorageTypes(const std::string& table, const TTableHeader& header) {
  for (size_t f = 0; f < header.Fields.size(); ++f)
    if (header.Fields[f].StorageType > kStorageChar)
      throw TImporter::EImportError("Table \"" + table + "\", field " + std::to_string(f) + " (\"" +
                                    StoredName(header.Fields[f].FieldName) +
                                    "\") has storage type " +
                                    std::to_string(header.Fields[f].StorageType) + ", not 0 to 4");
}

// rowNumber is zero-based, and the message shows it plus one, so the first row reads as row 1.
void TImportRowBinder::Refuse(uint64_t rowNumber, size_t field, const std::string& what,
                              bool check) const {
  std::string message = "Table \"" + table_ + "\", row " + std::to_string(rowNumber + 1) +
                        ", field \"" + StoredName(header_.Fields[field].FieldName) + "\": " + what;
  if (check) throw TImporter::ECheckError(message);
  throw TImporter::EImportError(message);
}

void TImportRowBinder::Apply(TRowDataHandler& row, const std::vector<TDbParam*>& params,
                             uint64_t rowNumber, bool bind) {
  // Rewinds, so that the same loaded row can be applied again.
  row.SetPosition(0);
  for (size_t f = 0; f < header_.Fields.size(); ++f) {
    const TFieldHeader& field = header_.Fields[f];
    TDbParam* param = params[f];
    try {
      switch (field.StorageType) {
        case kStorageNumber: {
          TOraNumber number = row.ReadNumber();
          // Without a parameter the number is only read past: it is neither checked nor bound. For
          // a removal, which gives parameters only to key fields, only the key numbers are
          // checked.
          if (!param) break;
          bool null = IsNullNumber(number.data());
          std::string value = null ? std::string() : NumberToText(number.data());
          // Compared as text with the site's number. With site 12, "12" passes and "13" is
          // refused. A NULL compares as "0", so it passes only where the site's number is 0.
          if (field.CheckType == kCheckEmitentID || field.CheckType == kCheckFilialID) {
            const std::string& own =
                field.CheckType == kCheckEmitentID ? emitentText_ : filialText_;
            // NULL stands for 0, as the checks have always compared it.
            if ((null ? std::string("0") : value) != own)
              Refuse(
                  rowNumber, f,
                  "the value " + (null ? std::string("NULL") : value) + " is not this site's " +
                      (field.CheckType == kCheckEmitentID ? "issuer number " : "branch number ") +
                      own,
                  true);
          }
          if (!bind) break;
          if (null)
            param->SetNull();
          else
            param->SetDecimal(value);
          break;
        }
        case kStorageDateTime: {
          double value = row.ReadDateTime();
          if (!param || !bind) break;
          // A date of 0.0 stands for NULL.
          if (value == 0.0)
            param->SetNull();
          else
            param->SetDateTime(value);
          break;
        }
        case kStorageBinary: {
          // The buffer is sized to the largest allowed value before the read. A reported length
          // beyond it is refused, and otherwise the buffer is shrunk to the value.
          bytes_.resize(kMaxBinaryLength);
          uint16_t length = row.ReadBytes(bytes_.data(), bytes_.size());
          if (length > kMaxBinaryLength)
            Refuse(rowNumber, f,
                   "a binary value of " + std::to_string(length) + " bytes is longer than " +
                       std::to_string(kMaxBinaryLength),
                   false);
          bytes_.resize(length);
          // An empty binary value binds NULL and skips the GUID check.
          if (!param || length == 0) {
            if (param && bind) param->SetNull();
            break;
          }
          if (field.CheckType == kCheckClientGUID) {
            std::string hex = BytesToHex(bytes_);
            if (hex != site_.ClientGUIDDigits)
              Refuse(rowNumber, f,
                     "the client GUID " + hex + " is not this site's " + site_.ClientGUIDDigits,
                     true);
          }
          if (bind) param->SetBytes(bytes_);
          break;
        }
        case kStorageText:
        case kStorageChar: {
          std::string_view bytes = row.ReadTextView();
          // Unlike numbers and binaries, a text field is checked against the GUID even when it has
          // no parameter.
          if (field.CheckType == kCheckClientGUID && bytes != site_.ClientGUIDDigits)
            Refuse(rowNumber, f,
                   "the client GUID \"" + codePage_.DecodeForMessage(bytes) +
                       "\" is not this site's " + site_.ClientGUIDDigits,
                   true);
          if (!param || !bind) break;
          // Empty text binds NULL rather than an empty string.
          if (bytes.empty()) {
            param->SetNull();
            break;
          }
          // The decoder gets the location as a callback that builds the table, row and field text,
          // rather than as a ready-made string.
          codePage_.Decode(bytes, text_, [&] {
            return "table \"" + table_ + "\", row " + std::to_string(rowNumber + 1) + ", field \"" +
                   StoredName(field.FieldName) + "\"";
          });
          param->SetText(text_);
          break;
        }
        default:
          Refuse(rowNumber, f,
                 "storage type " + std::to_string(field.StorageType) + " is not 0 to 4", false);
      }
    } catch (const TImporter::EImportError&) {
      // An EImportError passes through with its message unchanged. Any other std::exception, such
      // as one from reading or decoding, is raised again as an EImportError that names the row and
      // field.
      throw;
    } catch (const std::exception& error) {
      Refuse(rowNumber, f, error.what(), false);
    }
  }
}

}  // namespace Quillomar
