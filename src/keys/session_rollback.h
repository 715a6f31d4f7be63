#pragma once

#include <string_view>

#include "db/sql/session.h"

namespace Quillomar {

// Whether a failure's message says the session is gone (one of the fixed
// texts of the deployment), so that there is nothing to roll back.
bool KeepsSession(std::string_view message);

// Rolls the session back; a failing rollback is ignored, since the result
// code already reports the failure that led here.
void RollBackQuietly(TDbSession& session);

}  // namespace Quillomar
