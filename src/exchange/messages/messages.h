#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/export_file.h"
#include "persist/serializable.h"

namespace Quillomar {

// What a client's request asks for, and the kind of a server's answer. The
// ordinals differ from TExportType's: map between them by meaning only.
enum class TRequestType {
  UNKNOWN,
  COMPARISON,
  COMPARISON_MERGE,
  REPLICATION,
  CORRECTION_COMPARE,
  CORRECTION_MERGE,
  CORRECTION_COMPARE_AUTO
};
using TResponseType = TRequestType;

enum class TResponseCode { SUCCESS, FAILED, FAILED_NEED_CORR };

template <>
struct TEnumInfo<TRequestType> {
  static constexpr std::array<std::string_view, 7> Names{"UNKNOWN",
                                                         "COMPARISON",
                                                         "COMPARISON_MERGE",
                                                         "REPLICATION",
                                                         "CORRECTION_COMPARE",
                                                         "CORRECTION_MERGE",
                                                         "CORRECTION_COMPARE_AUTO"};
};
template <>
struct TEnumInfo<TResponseCode> {
  static constexpr std::array<std::string_view, 3> Names{"SUCCESS", "FAILED", "FAILED_NEED_CORR"};
};

// The request type for an export of the given type: full and incremental
// exports ask for replication, every other type for itself.
TRequestType RequestTypeOf(TExportType type);

// Base of both messages.
class TExchangeMessage : public TSerializable {
 public:
  // Version 1 and the current UTC time.
  TExchangeMessage();

  int32_t Version = 1;  // never checked on reading
  double TimeStamp = 0;

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

// The descriptors inside messages; distinct classes for distinct element names.
class TRequestData : public TExportFile {
 public:
  std::string NodeName() const override { return "RequestData"; }
};

class TResponseData : public TExportFile {
 public:
  std::string NodeName() const override { return "ResponseData"; }
};

// The client's message about one of its exports.
class TRequest : public TExchangeMessage {
 public:
  TRequestData RequestData;
  TRequestType RequestType = TRequestType::UNKNOWN;

  std::string NodeName() const override { return "Request"; }

  // Copies the registry descriptor and derives the request type from its type.
  void SetExport(const TExportFile& descriptor);

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

// The server's answer to a request.
class TResponse : public TExchangeMessage {
 public:
  TResponseType ResponseType = TResponseType::UNKNOWN;
  TResponseCode ResponseCode = TResponseCode::SUCCESS;
  std::string ResponseMessage;
  TRequestData RequestData;
  TResponseData ResponseData;  // empty ExportID: no export comes with the answer

  std::string NodeName() const override { return "Response"; }

  // Whether an export comes with the answer.
  bool CarriesExport() const { return !ResponseData.ExportID.empty(); }
  // The response file's bare name: by ResponseData when an export comes with
  // the answer, otherwise by RequestData (an error answer).
  std::string FileName() const;

 protected:
  void DeclareProperties(TPropertyTable& table) override;
};

// The files of one export's exchange file set in one folder. The names are
// the descriptor's, so an identity that is not 32 hexadecimal digits (as a
// hostile message may carry) forms no path.
class TExchangeFileSet {
 public:
  TExchangeFileSet(const TExportFile& descriptor, std::string folder);

  const std::string& Folder() const { return folder_; }
  std::string DataFile() const;
  std::string MetaFile() const;
  std::string RequestFile() const;
  std::string ResponseFile() const;
  std::string SignatureFile() const;

 private:
  const TExportFile& descriptor_;
  std::string folder_;
};

// The common stem of a set, from any of its file names: the name without its
// four-character suffix. Raises EConvertError for a name too short to have one.
std::string ExchangeFileStem(std::string_view fileName);

}  // namespace Quillomar
