/*
 * Runs one exchange for a profile outside any window. A flag held for the length of the run turns
 * away nested calls, and the profile's database is checked and the profile saved before any cycle.
 * The work then runs inside Guarded: a server's single cycle, or one or two client cycles. Guarded
 * turns the replication exception classes into a TExchangeResult, and each cycle's counts are
 * added to the result even when that cycle throws. The last two functions map each failure class
 * to a command-line exit code and to a name.
 */
#include "exchange/exchange_runner.h"

#include "archive/time_bias.h"
#include "exchange/server_replication.h"
#include "platform/local_time.h"

namespace Quillomar {
namespace {

// Marks an exchange in progress for as long as it lives.
class TExchangeFlag {
 public:
  // The destructor clears the flag on every way out, including exceptions that Guarded does not
  // catch.
  explicit TExchangeFlag(bool& flag) : flag_(flag) { flag_ = true; }
  ~TExchangeFlag() { flag_ = false; }
  TExchangeFlag(const TExchangeFlag&) = delete;
  TExchangeFlag& operator=(const TExchangeFlag&) = delete;

 private:
  bool& flag_;
};

// Processed and Sent are summed, but ExportMade keeps the latest non-empty ID. For example, if the
// first cycle made "X" and the second made nothing, the total still says "X".
void AddCounts(TReplicationManager::TCycleCounts& total,
               const TReplicationManager::TCycleCounts& counts) {
  total.Processed += counts.Processed;
  total.Sent += counts.Sent;
  if (!counts.ExportMade.empty()) total.ExportMade = counts.ExportMade;
}

}  // namespace

TExchangeRunner::TExchangeRunner(TProfile* profile, std::function<void()> saveProfile)
    : profile_(profile), saveProfile_(std::move(saveProfile)) {}

// Dates are counted in days, so a nowLocal of 100.5 gives a period from 68.5 to 105.5.
void TExchangeRunner::AutomaticCorrectionPeriod(double nowLocal, double& from, double& to) {
  from = nowLocal - 32;
  to = nowLocal + 5;
}

// Exceptions of any other type pass on unchanged. Cycles and Counts that `work` filled before a
// throw stay in the result.
TExchangeResult TExchangeRunner::Guarded(const std::function<void(TExchangeResult&)>& work) {
  TExchangeResult result;
  try {
    work(result);
  } catch (const EReplicationConfigError& error) {
    result.Failure = TExchangeFailure::CONFIGURATION;
    result.Message = error.what();
  } catch (const EReplicationCommError& error) {
    result.Failure = TExchangeFailure::COMMUNICATION;
    result.Message = error.what();
  } catch (const EIntegrityError& error) {
    result.Failure = TExchangeFailure::INTEGRITY;
    result.Message = error.what();
  } catch (const EReplicationError& error) {
    result.Failure = TExchangeFailure::REPLICATION;
    result.Message = error.what();
  }
  return result;
}

bool TExchangeRunner::CheckDatabaseSettings(TExchangeResult& result) {
  if (profile_ == nullptr) {
    result.Failure = TExchangeFailure::NO_PROFILE;
    result.Message = "There is no profile to run the exchange with";
    return false;
  }
  // A SQLite database needs no login, and PostgreSQL may take it from the
  // connect identifier or its own authentication: only the database is required.
  if (profile_->Database.SID.empty()) {
    result.Failure = TExchangeFailure::DATABASE_SETTINGS;
    result.Message = "The database settings name no database (SID)";
    return false;
  }
  return true;
}

// The mode goes into Cycles before Execute, so a cycle that throws is still listed. Its counts are
// added before the rethrow, and Guarded then classifies the failure.
void TExchangeRunner::RunClient(TClientCycleMode mode, double from, double to,
                                TExchangeResult& result, bool& correctionNeeded) {
  TClientReplication client(*profile_);
  client.Events = Events;
  client.Merge = Merge;
  result.Cycles.push_back(static_cast<int>(mode));
  try {
    client.Execute(mode, CurrentBias(), from, to, correctionNeeded);
  } catch (...) {
    AddCounts(result.Counts, client.Counts);
    throw;
  }
  AddCounts(result.Counts, client.Counts);
}

TExchangeResult TExchangeRunner::RunExchange() {
  // A call made during a run, such as a timer tick raised from a log event, returns here without
  // creating a flag, so the running exchange's flag stays set.
  if (inProgress_) return {TExchangeFailure::ALREADY_RUNNING, "An exchange is in progress", {}, {}};
  TExchangeFlag flag(inProgress_);
  TExchangeResult checked;
  if (!CheckDatabaseSettings(checked)) return checked;
  // The profile is saved before the work. Later saves come only after cycles that did not throw.
  saveProfile_();
  return Guarded([&](TExchangeResult& result) {
    if (profile_->Replication.Role == TReplicationRole::SERVER) {
      TServerReplication server(*profile_);
      server.Events = Events;
      result.Cycles.push_back(0);
      try {
        server.Execute();
      } catch (...) {
        AddCounts(result.Counts, server.Counts);
        throw;
      }
      AddCounts(result.Counts, server.Counts);
      return;
    }
    profile_->CountFTPAttempt();
    TFTPSiteConfig* site = profile_->CurrentFTPSite();
    double from = 0;
    double to = 0;
    AutomaticCorrectionPeriod(NowLocal(), from, to);
    bool correctionNeeded = false;
    // A mark of 1 gets an automatic comparison instead of an ordinary cycle. The mark then becomes
    // 2, so later exchanges run ordinary cycles. A throw skips both the new mark and the save, so
    // the next exchange tries the comparison again.
    if (site != nullptr && site->IsCurrentServer == 1) {
      RunClient(TClientCycleMode::AUTOMATIC_CORRECTION, from, to, result, correctionNeeded);
      site->IsCurrentServer = 2;
      saveProfile_();
      return;
    }
    // The ordinary cycle spans the sentinel dates. If it reports that a correction is needed, the
    // comparison runs within the same exchange, and its own request for a correction is ignored.
    RunClient(TClientCycleMode::ORDINARY, kLowerSentinelDate, kUpperSentinelDate, result,
              correctionNeeded);
    saveProfile_();
    if (correctionNeeded) {
      bool ignored = false;
      RunClient(TClientCycleMode::AUTOMATIC_CORRECTION, from, to, result, ignored);
      saveProfile_();
    }
  });
}

TExchangeResult TExchangeRunner::CorrectionCompare(double periodFrom, double periodTo) {
  TExchangeResult checked;
  if (!CheckDatabaseSettings(checked)) return checked;
  if (profile_->Replication.Role != TReplicationRole::CLIENT) {
    checked.Failure = TExchangeFailure::CONFIGURATION;
    checked.Message = "A correction comparison is started at a client";
    return checked;
  }
  saveProfile_();
  return Guarded([&](TExchangeResult& result) {
    profile_->CountFTPAttempt();
    TFTPSiteConfig* site = profile_->CurrentFTPSite();
    // The site is marked 2 before the run, so the operator's comparison stands in for the
    // automatic one. The mark changes in memory even if this run fails.
    if (site != nullptr && site->IsCurrentServer == 1) site->IsCurrentServer = 2;
    bool ignored = false;
    RunClient(TClientCycleMode::CORRECTION, periodFrom, periodTo, result, ignored);
    saveProfile_();
  });
}

// Values outside the listed enumerators give 1.
int ExchangeExitCode(TExchangeFailure failure) {
  switch (failure) {
    case TExchangeFailure::NONE:
      return 0;
    case TExchangeFailure::REPLICATION:
      return 3;
    case TExchangeFailure::COMMUNICATION:
      return 4;
    case TExchangeFailure::CONFIGURATION:
      return 5;
    case TExchangeFailure::INTEGRITY:
      return 6;
    case TExchangeFailure::DATABASE_SETTINGS:
      return 7;
    case TExchangeFailure::NO_PROFILE:
      return 8;
    case TExchangeFailure::ALREADY_RUNNING:
      return 9;
  }
  return 1;
}

std::string_view ExchangeFailureName(TExchangeFailure failure) {
  switch (failure) {
    case TExchangeFailure::NONE:
      return "None";
    case TExchangeFailure::ALREADY_RUNNING:
      return "AlreadyRunning";
    case TExchangeFailure::NO_PROFILE:
      return "NoProfile";
    case TExchangeFailure::DATABASE_SETTINGS:
      return "DatabaseSettings";
    case TExchangeFailure::CONFIGURATION:
      return "Configuration";
    case TExchangeFailure::COMMUNICATION:
      return "Communication";
    case TExchangeFailure::INTEGRITY:
      return "Integrity";
    case TExchangeFailure::REPLICATION:
      return "Replication";
  }
  return "Unknown";
}

}  // namespace Quillomar
