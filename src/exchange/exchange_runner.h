#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/core/worker.h"
#include "exchange/client_replication.h"

namespace Quillomar {

// How an exchange ended, as the window and the command line tell it apart.
// The window turns these into its dialogs and status texts, the command line
// into exit codes; anything else a run raises passes on unchanged.
enum class TExchangeFailure {
  NONE,               // finished
  ALREADY_RUNNING,    // another exchange of this runner is in progress; nothing was done
  NO_PROFILE,         // no profile to run
  DATABASE_SETTINGS,  // the database settings are incomplete or do not connect
  CONFIGURATION,      // EReplicationConfigError
  COMMUNICATION,      // EReplicationCommError
  INTEGRITY,          // EIntegrityError
  REPLICATION,        // any other EReplicationError
};

struct TExchangeResult {
  TExchangeFailure Failure = TExchangeFailure::NONE;
  std::string Message;
  // The cycles run, for the summary: each a mode (client) or 0 (server).
  std::vector<int> Cycles;
  TReplicationManager::TCycleCounts Counts;
};

// One exchange as the operator or the timer starts it, without a window: the
// in-progress guard, the profile stored before and after, the automatic
// correction comparison when an FTP site has just become current, the second
// run when the server asks for a correction, and the failure classes.
class TExchangeRunner {
 public:
  // `saveProfile` stores the profile and saves the configuration file.
  TExchangeRunner(TProfile* profile, std::function<void()> saveProfile);

  // The events every replication manager of a run gets.
  TWorkerEvents Events;
  // How the client decides a correction comparison's merge.
  TMergeHandler Merge;

  bool InProgress() const { return inProgress_; }

  // One exchange now (also the timer's action).
  TExchangeResult RunExchange();
  // The operator's correction comparison over the period (client only).
  TExchangeResult CorrectionCompare(double periodFrom, double periodTo);

  // The period of an automatic correction comparison: from 32 days before
  // `nowLocal` to 5 days after it.
  static void AutomaticCorrectionPeriod(double nowLocal, double& from, double& to);

 private:
  // Runs `work`, turning the failures the window handles into a result.
  TExchangeResult Guarded(const std::function<void(TExchangeResult&)>& work);
  bool CheckDatabaseSettings(TExchangeResult& result);
  void RunClient(TClientCycleMode mode, double from, double to, TExchangeResult& result,
                 bool& correctionNeeded);

  TProfile* profile_;
  std::function<void()> saveProfile_;
  bool inProgress_ = false;
};

// The exit code of `quillomar exchange` for each failure class.
int ExchangeExitCode(TExchangeFailure failure);
std::string_view ExchangeFailureName(TExchangeFailure failure);

}  // namespace Quillomar
