#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/sql/session.h"
#include "persist/config.h"

namespace Quillomar {

// One row of a report table, its values chosen by column name. Numbers are
// kept as exact decimal text, binary values as upper-case hexadecimal text.
struct CSVReportLine {
  std::string ReportTable;
  std::optional<std::string> EmitentID;  // EMITENT_ID
  std::optional<std::string> FilialID;   // FILIAL_ID
  std::optional<std::string> LineCode;   // LINE_CODE
  std::optional<double> LineDate;        // LINE_DATE
  std::optional<std::string> LineName;   // LINE_NAME
  std::optional<std::string> Amount;     // AMOUNT
  std::optional<std::string> Quantity;   // QUANTITY
  std::optional<std::string> Reference;  // REFERENCE

  void Clear() { *this = CSVReportLine(); }
  // The member a column's value goes to; nullptr for a column no member
  // keeps. Dates have their own member.
  std::optional<std::string>* TextMember(std::string_view column);
  // "REPORT_TABLE 12/3 CODE", for messages.
  std::string Label() const;
};

// Writes the line to the report lines of the database. False, with the
// reason in `problem`, when the line lacks its site numbers or its code or
// holds a number that is not one; the database's own errors are raised.
bool WriteReportLine(const CSVReportLine& line, const THomeDirConfig& homeDir, TDbSession& session,
                     int64_t version, std::string& problem);

}  // namespace Quillomar
