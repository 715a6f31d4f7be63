/*
 * Maps a section name to one of the meta configuration's four export parameter members, throwing
 * on any other name; formats descriptor dates, falling back to number text when formatting throws
 * EConvertError; and turns a worker's status and counter events into progress lines on stderr.
 */
#include "cli/job_output.h"

#include <iostream>

#include "db/sql/conversions.h"
#include "platform/env.h"
#include "platform/exception.h"

namespace Quillomar::Cli {
namespace {

constexpr uint32_t kProgressIntervalMs = 500;

}  // namespace

TExportParams& ChooseSection(TMetaConfig& meta, const std::string& section) {
  if (section == "ClientFull") return meta.ClientFullParams;
  if (section == "ClientDiff") return meta.ClientDiffParams;
  if (section == "ServerFull") return meta.ServerFullParams;
  if (section == "ServerDiff") return meta.ServerDiffParams;
  throw Exception("Unknown section \"" + section +
                  "\": use ClientFull, ClientDiff, ServerFull or ServerDiff");
}

std::string DateText(double value) {
  try {
    return FormatDateTimeText(value);
  } catch (const EConvertError&) {
    return FloatToText(value);
  }
}

void TProgressLines::Bind(TWorker& worker) {
  // Both handlers capture this, so the TProgressLines object must outlive the worker's use of
  // these events.
  worker.Events.OnStatus = [this](TWorker&, const std::string&, const std::string& table) {
    table_ = table;
  };
  worker.Events.OnCounter = [this](TWorker&, int64_t rows, int64_t) {
    uint32_t now = TickCount();
    // The first count always prints; later ones print only once 500 ms have passed since the last
    // shown line, and unsigned subtraction keeps this right when the tick count wraps.
    if (shown_ && now - last_ < kProgressIntervalMs) return;
    shown_ = true;
    last_ = now;
    std::cerr << table_ << ": " << rows << " rows\n";
  };
}

}  // namespace Quillomar::Cli
