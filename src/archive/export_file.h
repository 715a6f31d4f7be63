#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/time_bias.h"
#include "persist/serializable.h"

namespace Quillomar {

// Kind of an export; stored as its ordinal in the database, by name in XML.
enum class TExportType {
  FULL,
  COMPARISON_MERGE,
  INCREMENTAL,
  COMPARISON,
  CORRECTION_COMPARE,
  CORRECTION_MERGE,
  CORRECTION_COMPARE_AUTO
};

// Place of an export in the exchange; stored as its ordinal in the database,
// by name in XML.
enum class TExportStatus { NEW, PENDING, OUTBOX, SENT, PROCESSING, SUCCESS, FAILED };

template <>
struct TEnumInfo<TExportType> {
  static constexpr std::array<std::string_view, 7> Names{"FULL",
                                                         "COMPARISON_MERGE",
                                                         "INCREMENTAL",
                                                         "COMPARISON",
                                                         "CORRECTION_COMPARE",
                                                         "CORRECTION_MERGE",
                                                         "CORRECTION_COMPARE_AUTO"};
};
template <>
struct TEnumInfo<TExportStatus> {
  static constexpr std::array<std::string_view, 7> Names{"NEW",        "PENDING", "OUTBOX", "SENT",
                                                         "PROCESSING", "SUCCESS", "FAILED"};
};

// Suffixes of the five files of an export's file set; the archiver selects
// exchange files by the same five extensions.
inline constexpr std::string_view kDataFileSuffix = ".exp";
inline constexpr std::string_view kMetaFileSuffix = ".met";
inline constexpr std::string_view kRequestFileSuffix = ".req";
inline constexpr std::string_view kResponseFileSuffix = ".rsp";
inline constexpr std::string_view kSignatureFileSuffix = ".sig";
inline constexpr std::array<std::string_view, 5> kExchangeFileExtensions{
    kDataFileSuffix, kMetaFileSuffix, kRequestFileSuffix, kResponseFileSuffix,
    kSignatureFileSuffix};

// Raised when a file name is asked of a descriptor without an identity.
inline constexpr const char* kEmptyExportIDMessage =
    "The export has no identity (ExportID is empty)";

// Descriptor of one export: identity, owning site, kind, status and period.
class TExportFile : public TSerializable {
 public:
  std::string ExportID;
  uint64_t ChangeID = 0;
  uint32_t EmitentID = 0;
  uint32_t FilialID = 0;
  double ExportDate = 0;  // UTC
  TExportType Type = TExportType::FULL;
  TExportStatus Status = TExportStatus::NEW;
  std::string PrevExportID;
  double FilterDateFrom = kLowerSentinelDate;
  double FilterDateTo = kUpperSentinelDate;
  int32_t GMTBias = 0;  // minutes, UTC = local time + bias

  std::string NodeName() const override { return "ExportFile"; }

  // Copies the eleven fields from any descriptor (request and response data
  // derive from this class); another class fails with EConvertError, and
  // assigning an object to itself does nothing.
  void Assign(const TSerializable& source) override;

  // Bare names of the export's file set: "<EmitentID>_<FilialID>_<ExportID>"
  // and the kind's suffix. The identity may come from another site's message,
  // so a name is only formed from exactly 32 hexadecimal digits; an empty
  // identity fails with kEmptyExportIDMessage, any other with EConvertError.
  std::string DataFileName() const;
  std::string MetaFileName() const;
  std::string RequestFileName() const;
  std::string ResponseFileName() const;
  std::string SignatureFileName() const;

 protected:
  void DeclareProperties(TPropertyTable& table) override;

 private:
  std::string FileName(std::string_view suffix) const;
};

using TExportFileList = TSerializableListImpl<TExportFile>;

// True when the text is exactly 32 hexadecimal digits (either letter case).
bool IsWellFormedExportID(std::string_view text);

}  // namespace Quillomar
