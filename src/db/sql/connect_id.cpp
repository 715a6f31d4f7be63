/*
 * Sorts a connect identifier into a SQLite path or a PostgreSQL URI or keyword string. It tries
 * the "sqlite:" prefix first, then the PostgreSQL forms, then the file suffixes. Anything else
 * fails with a message that shows the identifier with passwords masked and lists the accepted
 * forms.
 */
#include "db/sql/connect_id.h"

#include <cctype>

#include "db/sql/errors.h"
#include "db/sql/password_mask.h"

namespace Quillomar {
namespace {

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool EndsWithIgnoringCase(const std::string& text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + i])) !=
        suffix[i])
      return false;
  return true;
}

constexpr const char* kAcceptedForms =
    "use sqlite:PATH, a file name ending in .db or .sqlite, postgresql://HOST/DATABASE "
    "(or postgres://...), or libpq keywords such as \"host=HOST dbname=DATABASE\"";

}  // namespace

// Skips leading spaces and needs one or more letters, digits or underscores, then optional spaces
// and an equals sign. "  dbname = site" passes, while "=x" and "sqlite:x" fail.
bool IsKeywordString(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  size_t start = i;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_'))
    ++i;
  if (i == start) return false;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i < text.size() && text[i] == '=';
}

TConnectTarget ParseConnectIdentifier(const std::string& sid) {
  // The length check makes a bare "sqlite:" fall through; no later form matches it, so it fails.
  if (StartsWith(sid, "sqlite:") && sid.size() > 7) return {TDbBackend::SQLITE, sid.substr(7)};
  if (StartsWith(sid, "postgresql://") || StartsWith(sid, "postgres://") || IsKeywordString(sid))
    return {TDbBackend::POSTGRESQL, sid};
  if (EndsWithIgnoringCase(sid, ".db") || EndsWithIgnoringCase(sid, ".sqlite"))
    return {TDbBackend::SQLITE, sid};
  throw EDatabaseError("Unknown connect identifier \"" + MaskPasswords(sid) +
                       "\": " + kAcceptedForms);
}

}  // namespace Quillomar
