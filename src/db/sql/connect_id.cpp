#include "db/sql/connect_id.h"

#include <cctype>

#include "db/sql/errors.h"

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

// "keyword=value ..." as libpq reads it: a keyword, optional spaces, "=".
bool LooksLikeKeywords(const std::string& sid) {
  size_t i = 0;
  while (i < sid.size() && std::isspace(static_cast<unsigned char>(sid[i]))) ++i;
  size_t start = i;
  while (i < sid.size() && (std::isalnum(static_cast<unsigned char>(sid[i])) || sid[i] == '_')) ++i;
  if (i == start) return false;
  while (i < sid.size() && std::isspace(static_cast<unsigned char>(sid[i]))) ++i;
  return i < sid.size() && sid[i] == '=';
}

constexpr const char* kAcceptedForms =
    "use sqlite:PATH, a file name ending in .db or .sqlite, postgresql://HOST/DATABASE "
    "(or postgres://...), or libpq keywords such as \"host=HOST dbname=DATABASE\"";

}  // namespace

TConnectTarget ParseConnectIdentifier(const std::string& sid) {
  if (StartsWith(sid, "sqlite:") && sid.size() > 7) return {TDbBackend::SQLITE, sid.substr(7)};
  if (StartsWith(sid, "postgresql://") || StartsWith(sid, "postgres://") || LooksLikeKeywords(sid))
    return {TDbBackend::POSTGRESQL, sid};
  if (EndsWithIgnoringCase(sid, ".db") || EndsWithIgnoringCase(sid, ".sqlite"))
    return {TDbBackend::SQLITE, sid};
  throw EDatabaseError("Unknown connect identifier \"" + RedactConnectIdentifier(sid) +
                       "\": " + kAcceptedForms);
}

std::string RedactConnectIdentifier(const std::string& sid) {
  std::string text = sid;
  // URI user information: scheme://user:password@host
  size_t scheme = text.find("://");
  if (scheme != std::string::npos) {
    size_t authority = scheme + 3;
    size_t end = text.find_first_of("/?#", authority);
    size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at != std::string::npos && at >= authority) {
      size_t colon = text.find(':', authority);
      if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // password=... keywords, in keyword strings and in URI query parameters.
  for (std::string_view keyword : {"password", "pwd"}) {
    size_t from = 0;
    while (true) {
      size_t found = std::string::npos;
      for (size_t i = from; i + keyword.size() <= text.size(); ++i) {
        bool match = true;
        for (size_t k = 0; k < keyword.size() && match; ++k)
          match = std::tolower(static_cast<unsigned char>(text[i + k])) == keyword[k];
        bool boundary = i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]));
        if (match && boundary) {
          found = i;
          break;
        }
      }
      if (found == std::string::npos) break;
      size_t pos = found + keyword.size();
      while (pos < text.size() && text[pos] == ' ') ++pos;
      if (pos >= text.size() || text[pos] != '=') {
        from = found + keyword.size();
        continue;
      }
      ++pos;
      while (pos < text.size() && text[pos] == ' ') ++pos;
      size_t end = pos;
      if (end < text.size() && text[end] == '\'') {
        ++end;
        while (end < text.size() && text[end] != '\'') end += text[end] == '\\' ? 2 : 1;
        end = std::min(end + 1, text.size());
      } else {
        while (end < text.size() && text[end] != ' ' && text[end] != '&' && text[end] != ';') ++end;
      }
      text.replace(pos, end - pos, "***");
      from = pos + 3;
    }
  }
  return text;
}

}  // namespace Quillomar
