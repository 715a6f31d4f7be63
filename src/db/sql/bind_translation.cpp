/*
 * Rewrites named binds such as ":name" into the dialect's numbered placeholders, copying literals,
 * quoted identifiers, comments and dollar-quoted bodies unchanged. Names are upper-cased in ASCII
 * before matching, and a repeated name reuses its first number, so ":Id ... :ID" both become the
 * first placeholder.
 */
#include <algorithm>
#include <cctype>

#include "db/sql/backend.h"

namespace Quillomar {
namespace {

bool IsNameStart(unsigned char c) {
  // Bytes from 0x80 up count as name characters, so UTF-8 letters in a bind name stay whole.
  return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool IsNamePart(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80;
}

std::string UpperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Length of a PostgreSQL dollar-quote tag ($$ or $tag$) starting at pos, or 0.
size_t DollarTag(std::string_view sql, size_t pos) {
  // For "$tag$" the scan stops at the second dollar and returns 5, and "$$" returns 2. A first
  // character that cannot start a name, as in "$1", returns 0, as does a tag with no closing
  // dollar.
  size_t i = pos + 1;
  if (i < sql.size() && sql[i] != '$' && !IsNameStart(static_cast<unsigned char>(sql[i]))) return 0;
  while (i < sql.size() && sql[i] != '$') {
    if (!IsNamePart(static_cast<unsigned char>(sql[i])) || sql[i] == '$') return 0;
    ++i;
  }
  return i < sql.size() ? i - pos + 1 : 0;
}

}  // namespace

// Binds inside literals, quoted identifiers and comments are text, and "::"
// is PostgreSQL's cast, not a bind.
TTranslatedSql TranslateNamedBinds(std::string_view sql, const TDbDialect& dialect) {
  TTranslatedSql result;
  result.Text.reserve(sql.size() + 16);
  size_t i = 0;
  auto copyUntil = [&](size_t end) {
    result.Text.append(sql.substr(i, end - i));
    i = end;
  };
  while (i < sql.size()) {
    char c = sql[i];
    // A doubled quote inside is an escaped quote and does not end the text; a text with no closing
    // quote is copied to the end.
    if (c == '\'' || c == '"') {
      size_t end = i + 1;
      while (end < sql.size()) {
        if (sql[end] == c) {
          if (end + 1 < sql.size() && sql[end + 1] == c) {
            end += 2;
            continue;
          }
          break;
        }
        ++end;
      }
      copyUntil(std::min(end + 1, sql.size()));
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      copyUntil(end == std::string_view::npos ? sql.size() : end);
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      copyUntil(end == std::string_view::npos ? sql.size() : end + 2);
    } else if (c == '$' && DollarTag(sql, i) > 0) {
      size_t tagLength = DollarTag(sql, i);
      std::string_view tag = sql.substr(i, tagLength);
      size_t end = sql.find(tag, i + tagLength);
      copyUntil(end == std::string_view::npos ? sql.size() : end + tagLength);
    } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
      // Both colons are consumed together, so the second colon of a cast is never read as a bind.
      // A colon before a digit, as in "a[1:2]", falls through to the plain copy.
      copyUntil(i + 2);
    } else if (c == ':' && i + 1 < sql.size() &&
               IsNameStart(static_cast<unsigned char>(sql[i + 1])) &&
               (i == 0 || sql[i - 1] != ':')) {
      size_t end = i + 1;
      while (end < sql.size() && IsNamePart(static_cast<unsigned char>(sql[end]))) ++end;
      std::string name = UpperAscii(sql.substr(i + 1, end - i - 1));
      auto found = std::find(result.Names.begin(), result.Names.end(), name);
      // The number is the earlier entry's index plus one, or the new list size when the name is
      // first seen.
      size_t number = static_cast<size_t>(found - result.Names.begin()) + 1;
      if (found == result.Names.end()) result.Names.push_back(name);
      result.Text += dialect.Placeholder(number);
      i = end;
    } else {
      result.Text += c;
      ++i;
    }
  }
  return result;
}

}  // namespace Quillomar
