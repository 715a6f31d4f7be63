#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "app/core/log_sink.h"
#include "app/core/program_log.h"
#include "persist/config.h"

namespace Quillomar::Cli {

// The profile whose LoggingLevel a command logs at: --config and --profile.
// Without a profile, the level of a new profile applies (CRITICAL).
struct TLogProfileOptions {
  std::string configFile;
  std::string profile;
};
void AddLogProfileOptions(CLI::App* command, TLogProfileOptions& options);
TLoggingLevel LoggingLevelOf(const TLogProfileOptions& options);

// The configuration file a command reads: --config, else the default beside the program.
std::string ConfigFileOf(const TLogProfileOptions& options);

// The profile named `name` of a configuration loaded from `file`, or its only
// profile when no name is given.
TProfile& ChooseProfile(TAppConfig& config, const std::string& name, const std::string& file);

// The program's daily log around one command that runs database jobs:
// entries reach the file at the profile's level, screen lines go to stderr,
// and the log is flushed at the end, also after a failure.
class TCommandLog {
 public:
  // `command` names the command in the entry of its failure.
  TCommandLog(std::string command, TLoggingLevel profileLevel);

  void Message(TLoggingLevel level, std::string_view text);
  TLogSink& Sink() { return sink_; }

  // Runs the job. Its failure is logged at critical level ("<command>
  // failed: <message>", in the file only: the tool reports it on stderr
  // itself) and passes on. The log is flushed either way; a failed flush
  // after a successful job fails the command.
  void Run(const std::function<void()>& job);

 private:
  std::string command_;
  TLoggingLevel profileLevel_;
  TProgramLog log_;
  TLogSink sink_;
  bool screen_ = true;
};

}  // namespace Quillomar::Cli
