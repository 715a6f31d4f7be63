#include "keys/session_rollback.h"

#include "keys/issuer_key_values.h"

namespace Quillomar {

bool KeepsSession(std::string_view message) {
  for (const char* text : IssuerKeyValues::kKeepSessionTexts)
    if (message.find(text) != std::string_view::npos) return true;
  return false;
}

void RollBackQuietly(TDbSession& session) {
  try {
    if (session.Connected()) session.Rollback();
  } catch (const std::exception&) {
    // Reported by the result code of the failure that led here.
  }
}

}  // namespace Quillomar
