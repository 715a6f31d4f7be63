/*
 * Runs the code generation job. GenerateCodes holds a process-wide lock while RunJob reads every
 * record of one issuer and branch that needs a code. Only when at least one record exists does
 * RunJob load the KEK and the issuer keys, then compute and store each code. StoreCode commits
 * each code on its own, or rolls back. Exceptions thrown inside the job are caught and returned as
 * TKeyResult values cast to int.
 */
#include "keys/code_generation.h"

#include <mutex>
#include <vector>

#include "db/sql/statement.h"
#include "keys/issuer_key_sql.h"
#include "keys/issuer_keys.h"
#include "keys/kek.h"
#include "keys/session_rollback.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

// The loaded KEK is one per process: one job at a time uses it.
std::mutex& JobLock() {
  // A function-local static is created on first use and shared by every call in the process.
  static std::mutex lock;
  return lock;
}

std::vector<TCodeRecord> RecordsNeedingCode(TDbSession& session, uint32_t emitentID,
                                            uint32_t filialID) {
  TDbQuery query(session, kRecordsNeedingCodeSQL);
  query.Param("EMITENT_ID").SetInteger(emitentID);
  query.Param("FILIAL_ID").SetInteger(filialID);
  std::vector<TCodeRecord> records;
  query.Open();
  while (query.Next()) {
    TCodeRecord record;
    record.Kind = query.AsText(0);
    // Columns are read by position: kind, key id, record id, part, w, v, u. This order must match
    // kRecordsNeedingCodeSQL.
    record.KeyID = query.AsInteger(1);
    record.RecordID = query.AsInteger(2);
    record.RecordPart = query.AsInteger(3);
    record.W = query.AsInteger(4);
    record.V = query.AsInteger(5);
    record.U = query.AsInteger(6);
    records.push_back(std::move(record));
  }
  return records;
}

TKeyResult RunJob(TDbSession& session, uint32_t emitentID, uint32_t filialID,
                  const TCodeGenerationSetup& setup) {
  // The records are read whole first: storing a code commits, which would
  // end an open cursor.
  std::vector<TCodeRecord> records;
  try {
    records = RecordsNeedingCode(session, emitentID, filialID);
  } catch (const std::exception&) {
    // Nothing was changed yet, and what the caller has pending is its own.
    return TKeyResult::DATABASE_ERROR;
  }
  // This returns before LoadKek, so a run with nothing to do needs neither the KEK file nor the
  // issuer keys.
  if (records.empty()) return TKeyResult::NO_RECORDS;

  TKeyResult result = LoadKek(setup.Folder);
  if (result != TKeyResult::SUCCESS) return result;
  std::vector<EM_KEY> keys;
  result = LoadIssuerKeys(session, keys);
  if (result != TKeyResult::SUCCESS) return result;

  for (const TCodeRecord& record : records) {
    std::string code;
    // A failing record does not stop the run. result keeps only the latest failure, so a later
    // store failure replaces an earlier compute failure, and the other way round.
    if (ComputeCode(keys, record.KeyID, record.U, record.V, record.W, setup.Values, code) !=
        TKeyResult::SUCCESS) {
      result = TKeyResult::CODE_NOT_COMPUTED;
      continue;
    }
    if (StoreCode(session, record, code) != TKeyResult::SUCCESS)
      result = TKeyResult::CODE_NOT_STORED;
  }
  // This stays SUCCESS only when every record was both computed and stored.
  return result;
}

}  // namespace

TCodeGenerationSetup DeploymentCodeGenerationSetup() {
  // ProgramFolder may throw, so the caller builds this inside its try block.
  return {ProgramFolder(), DeploymentCodeValues()};
}

int GenerateCodes(TDbSession& session, uint32_t emitentID, uint32_t filialID) {
  try {
    // The setup is built inside the try, so a folder that cannot be found becomes a result, not an
    // exception.
    return GenerateCodes(session, emitentID, filialID, DeploymentCodeGenerationSetup());
  } catch (const std::exception&) {
    // The program's folder cannot be found: neither can the KEK file.
    return static_cast<int>(TKeyResult::KEK_FILE_NOT_OPENED);
  }
}

int GenerateCodes(TDbSession& session, uint32_t emitentID, uint32_t filialID,
                  const TCodeGenerationSetup& setup) {
  // The lock covers the whole job, from reading the records to the last commit.
  std::lock_guard lock(JobLock());
  try {
    return static_cast<int>(RunJob(session, emitentID, filialID, setup));
  } catch (const std::exception&) {
    return static_cast<int>(TKeyResult::DATABASE_ERROR);
  }
}

TKeyResult StoreCode(TDbSession& session, const TCodeRecord& record, const std::string& code) {
  try {
    TDbStatement statement(session, kStoreCodeSQL);
    statement.Param("CODE").SetText(code);
    statement.Param("RECORD_KIND").SetText(record.Kind);
    statement.Param("RECORD_ID").SetInteger(record.RecordID);
    statement.Param("RECORD_PART").SetInteger(record.RecordPart);
    // Exactly one row must change. Zero rows, as when the record is gone or already has a code,
    // rolls back and fails.
    if (statement.Execute() != 1) {
      RollBackQuietly(session);
      return TKeyResult::DATABASE_ERROR;
    }
    // Each code is committed here, so codes stored earlier survive failures later in the run.
    session.Commit();
    return TKeyResult::SUCCESS;
  } catch (const std::exception&) {
    RollBackQuietly(session);
    return TKeyResult::DATABASE_ERROR;
  }
}

}  // namespace Quillomar
