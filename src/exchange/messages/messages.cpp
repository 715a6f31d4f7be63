/*
 * Maps export types to request types, declares the serialized properties of the exchange request
 * and response messages, and builds the paths of one export's exchange files. Each message's
 * DeclareProperties calls its base's first, so the shared Version and TimeStamp come before the
 * message's own properties when saved. TExchangeFileSet joins its folder with the bare names the
 * descriptor produces. ExchangeFileStem strips the four-character suffix that those names share.
 */
#include "exchange/messages/messages.h"

#include "archive/time_bias.h"
#include "platform/paths.h"

namespace Quillomar {

// The mapping goes case by case by meaning, not by cast; full and incremental exports both become
// REPLICATION.
TRequestType RequestTypeOf(TExportType type) {
  switch (type) {
    case TExportType::FULL:
    case TExportType::INCREMENTAL:
      return TRequestType::REPLICATION;
    case TExportType::COMPARISON:
      return TRequestType::COMPARISON;
    case TExportType::COMPARISON_MERGE:
      return TRequestType::COMPARISON_MERGE;
    case TExportType::CORRECTION_COMPARE:
      return TRequestType::CORRECTION_COMPARE;
    case TExportType::CORRECTION_COMPARE_AUTO:
      return TRequestType::CORRECTION_COMPARE_AUTO;
    case TExportType::CORRECTION_MERGE:
      return TRequestType::CORRECTION_MERGE;
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an out-of-range
  // integer; the message reports that value's ordinal.
  throw EConvertError("Unknown export type " + std::to_string(static_cast<int>(type)));
}

// The stamp is taken at construction, so a message saved later still carries the time it was
// created.
TExchangeMessage::TExchangeMessage() : TimeStamp(CurrentExportDate()) {}

void TExchangeMessage::DeclareProperties(TPropertyTable& table) {
  TSerializable::DeclareProperties(table);
  table.Integer("Version", Version);
  table.Float("TimeStamp", TimeStamp);
}

// Calling the base first fixes the attribute order: Version, TimeStamp, then RequestData and
// RequestType.
void TRequest::DeclareProperties(TPropertyTable& table) {
  TExchangeMessage::DeclareProperties(table);
  table.Object("RequestData", RequestData);
  table.Enumeration("RequestType", RequestType);
}

void TRequest::SetExport(const TExportFile& descriptor) {
  // RequestData is overwritten before the type is derived, so if RequestTypeOf raises, RequestData
  // already holds the new descriptor while RequestType keeps its old value.
  RequestData.Assign(descriptor);
  RequestType = RequestTypeOf(descriptor.Type);
}

void TResponse::DeclareProperties(TPropertyTable& table) {
  TExchangeMessage::DeclareProperties(table);
  table.Enumeration("ResponseType", ResponseType);
  table.Enumeration("ResponseCode", ResponseCode);
  table.Text("ResponseMessage", ResponseMessage);
  table.Object("RequestData", RequestData);
  table.Object("ResponseData", ResponseData);
}

std::string TResponse::FileName() const {
  // An answer without an export has an empty ResponseData identity, so it is named after the
  // request it answers.
  return CarriesExport() ? ResponseData.ResponseFileName() : RequestData.ResponseFileName();
}

// Only a reference to the descriptor is kept, so the descriptor must outlive the set.
TExchangeFileSet::TExchangeFileSet(const TExportFile& descriptor, std::string folder)
    : descriptor_(descriptor), folder_(std::move(folder)) {}

// Each path joins the folder with a name made by the descriptor; the name functions raise for an
// identity that does not qualify, so no path is built from it.
std::string TExchangeFileSet::DataFile() const {
  return JoinPath(folder_, descriptor_.DataFileName());
}
std::string TExchangeFileSet::MetaFile() const {
  return JoinPath(folder_, descriptor_.MetaFileName());
}
std::string TExchangeFileSet::RequestFile() const {
  return JoinPath(folder_, descriptor_.RequestFileName());
}
std::string TExchangeFileSet::ResponseFile() const {
  return JoinPath(folder_, descriptor_.ResponseFileName());
}
std::string TExchangeFileSet::SignatureFile() const {
  return JoinPath(folder_, descriptor_.SignatureFileName());
}

std::string ExchangeFileStem(std::string_view fileName) {
  constexpr size_t kSuffixLength = 4;
  // A name of four characters or fewer is rejected; ".met", for example, would leave an empty
  // stem.
  if (fileName.size() <= kSuffixLength)
    throw EConvertError("\"" + std::string(fileName) +
                        "\" is too short to be a file of an exchange set");
  // For example, "7_1_<id>.rsp" gives "7_1_<id>".
  return std::string(fileName.substr(0, fileName.size() - kSuffixLength));
}

}  // namespace Quillomar
