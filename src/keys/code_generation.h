#pragma once

#include <cstdint>
#include <string>

#include "db/sql/session.h"
#include "keys/code_computation.h"
#include "keys/key_result.h"

namespace Quillomar {

// Computes and stores the seven-digit code of every record of the site that
// needs one (issuer number and branch number), in the records' order: loads
// the KEK from the program's folder and the issuer keys from the database,
// computes each code and stores it. Never raises; returns a result code
// (0 on success), whose text ResultText gives:
//   25 when no record needs a code (nothing else is loaded then);
//   the code of the KEK or of the issuer keys when they do not load;
//   26 or 27 when some record failed, the last failure being one to compute
//   or one to store its code; 11 for a database failure outside storing.
// Call it outside a transaction, with nothing uncommitted: each stored code
// is committed at once, so that what was stored stays whatever the caller
// does next; a code that fails to store is rolled back alone.
int GenerateCodes(TDbSession& session, uint32_t emitentID, uint32_t filialID);

// The message text of a result code.
std::string ResultText(int code);

// Where GenerateCodes finds the KEK file and the hardware library, and the
// values of the codes; the program's folder and the deployment's values
// unless a test chooses others.
struct TCodeGenerationSetup {
  std::string Folder;
  TCodeValues Values;
};
TCodeGenerationSetup DeploymentCodeGenerationSetup();
int GenerateCodes(TDbSession& session, uint32_t emitentID, uint32_t filialID,
                  const TCodeGenerationSetup& setup);

// A record that needs a code.
struct TCodeRecord {
  std::string Kind;
  int64_t KeyID = 0;
  int64_t RecordID = 0;
  int64_t RecordPart = 0;
  int64_t W = 0;
  int64_t V = 0;
  int64_t U = 0;
};

// Stores a record's code and commits it: SUCCESS, or DATABASE_ERROR after
// rolling back (also when the record is gone or has a code already).
TKeyResult StoreCode(TDbSession& session, const TCodeRecord& record, const std::string& code);

}  // namespace Quillomar
