#include "db/sql/password_mask.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "db/sql/connect_id.h"

namespace Quillomar {
namespace {

constexpr std::string_view kMask = "***";

// A part of the text to mask: [Begin, End).
struct TSpan {
  size_t Begin;
  size_t End;
};
using TSpans = std::vector<TSpan>;

bool IsSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '%';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Percent-decoded and in lower case; a '%' without two hexadecimal digits is
// kept as it is.
std::string NormalizedName(std::string_view name) {
  std::string result;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '%' && i + 2 < name.size() && HexDigit(name[i + 1]) >= 0 &&
        HexDigit(name[i + 2]) >= 0) {
      c = static_cast<char>(HexDigit(name[i + 1]) * 16 + HexDigit(name[i + 2]));
      i += 2;
    }
    result += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return result;
}

bool IsPasswordName(std::string_view name) {
  std::string normalized = NormalizedName(name);
  return normalized == "password" || normalized == "pwd";
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The end of a value that runs to `stop` (a predicate) with backslash escapes.
template <class Stop>
size_t ValueEnd(std::string_view text, size_t pos, Stop stop) {
  while (pos < text.size() && !stop(text[pos])) pos += text[pos] == '\\' ? 2 : 1;
  return std::min(pos, text.size());
}

// The end of a quoted value that starts at `pos` (on the quote), closing
// quote included; an unterminated one runs to the end.
size_t QuotedEnd(std::string_view text, size_t pos) {
  return std::min(ValueEnd(text, pos + 1, [](char c) { return c == '\''; }) + 1, text.size());
}

void AddSpan(TSpans& spans, size_t begin, size_t end) {
  if (end > begin) spans.push_back({begin, end});
}

// The user information of the URI whose authority starts at `from`, within
// [from, limit).
void UserInfoSpans(std::string_view text, size_t from, size_t limit, TSpans& spans) {
  std::string_view region = text.substr(from, limit - from);
  size_t at = std::string_view::npos;
  for (char end : {'/', '?'}) {
    size_t found = region.substr(0, region.find(end)).rfind('@');
    if (found != std::string_view::npos && (at == std::string_view::npos || found > at)) at = found;
  }
  if (at == std::string_view::npos) return;
  size_t colon = region.substr(0, at).find(':');
  if (colon != std::string_view::npos) AddSpan(spans, from + colon + 1, from + at);
}

// Query parameters named password within [from, limit): after each '?' or
// '&', a name, '=' and a value up to the next '&'.
void ParameterSpans(std::string_view text, size_t from, size_t limit, TSpans& spans) {
  for (size_t i = from; i < limit; ++i) {
    if (text[i] != '?' && text[i] != '&') continue;
    size_t nameEnd = i + 1;
    while (nameEnd < limit && text[nameEnd] != '=' && text[nameEnd] != '&') ++nameEnd;
    if (nameEnd >= limit || text[nameEnd] != '=') continue;
    if (!IsPasswordName(text.substr(i + 1, nameEnd - i - 1))) continue;
    size_t valueEnd = text.find('&', nameEnd + 1);
    AddSpan(spans, nameEnd + 1, std::min(valueEnd, limit));
  }
}

void UriSpans(std::string_view text, size_t scheme, size_t limit, TSpans& spans) {
  size_t from = text.find("://", scheme) + 3;
  UserInfoSpans(text, from, limit, spans);
  ParameterSpans(text, from, limit, spans);
}

TSpans Spans(std::string_view text);

std::string Unescaped(std::string_view raw) {
  std::string result;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
    result += raw[i];
  }
  return result;
}

// keyword = value pairs as libpq reads them.
void KeywordSpans(std::string_view text, TSpans& spans) {
  size_t pos = 0;
  while (true) {
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    if (pos >= text.size()) return;
    size_t keyStart = pos;
    while (pos < text.size() && !IsSpace(text[pos]) && text[pos] != '=') ++pos;
    std::string_view keyword = text.substr(keyStart, pos - keyStart);
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != '=') continue;  // libpq refuses it; nothing to mask
    ++pos;
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    size_t tokenStart = pos;
    size_t rawStart = pos;
    size_t rawEnd;
    if (pos < text.size() && text[pos] == '\'') {
      pos = QuotedEnd(text, pos);
      rawStart = tokenStart + 1;
      rawEnd = text[pos - 1] == '\'' && pos - 1 >= rawStart ? pos - 1 : pos;
    } else {
      pos = ValueEnd(text, pos, IsSpace);
      rawEnd = pos;
    }
    std::string_view raw = text.substr(rawStart, rawEnd - rawStart);
    if (IsPasswordName(keyword)) {
      if (!raw.empty()) AddSpan(spans, tokenStart, pos);
    } else if (raw.find("://") != std::string_view::npos ||
               raw.find('=') != std::string_view::npos) {
      // An expanded dbname: a connect string of its own.
      if (raw.find('\\') == std::string_view::npos) {
        for (const TSpan& inner : Spans(raw))
          AddSpan(spans, rawStart + inner.Begin, rawStart + inner.End);
      } else if (!Spans(Unescaped(raw)).empty()) {
        AddSpan(spans, tokenStart, pos);
      }
    }
  }
}

// Text that is no connect string: URIs within it end at whitespace or a
// quote, assignments also at '&' and ';'.
void LooseSpans(std::string_view text, TSpans& spans) {
  auto endsUri = [](char c) { return IsSpace(c) || c == '"' || c == '\''; };
  for (size_t scheme = text.find("://"); scheme != std::string_view::npos;
       scheme = text.find("://", scheme + 3)) {
    size_t limit = scheme + 3;
    while (limit < text.size() && !endsUri(text[limit])) ++limit;
    UriSpans(text, scheme, limit, spans);
  }
  for (size_t i = 0; i < text.size(); ++i) {
    if (!IsNameChar(text[i]) || (i > 0 && IsNameChar(text[i - 1]))) continue;
    size_t nameEnd = i;
    while (nameEnd < text.size() && IsNameChar(text[nameEnd])) ++nameEnd;
    size_t pos = nameEnd;
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != '=' || !IsPasswordName(text.substr(i, nameEnd - i)))
      continue;
    ++pos;
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    size_t end = pos < text.size() && text[pos] == '\''
                     ? QuotedEnd(text, pos)
                     : ValueEnd(text, pos, [](char c) {
                         return IsSpace(c) || c == '"' || c == '\'' || c == '&' || c == ';';
                       });
    AddSpan(spans, pos, end);
  }
}

TSpans Spans(std::string_view text) {
  TSpans spans;
  size_t start = 0;
  while (start < text.size() && IsSpace(text[start])) ++start;
  std::string_view rest = text.substr(start);
  if (StartsWithIgnoringCase(rest, "postgresql://") || StartsWithIgnoringCase(rest, "postgres://"))
    UriSpans(text, start, text.size(), spans);
  else if (IsKeywordString(text))
    KeywordSpans(text, spans);
  else
    LooseSpans(text, spans);
  std::sort(spans.begin(), spans.end(),
            [](const TSpan& a, const TSpan& b) { return a.Begin < b.Begin; });
  return spans;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + with.size())) {
    text.replace(pos, what.size(), with);
  }
}

}  // namespace

std::string MaskPasswords(std::string_view text) {
  std::string result;
  size_t copied = 0;
  bool masking = false;
  for (const TSpan& span : Spans(text)) {
    // Spans that meet or overlap become one mask.
    if (masking && span.Begin <= copied) {
      copied = std::max(copied, span.End);
      continue;
    }
    result.append(text.substr(copied, span.Begin - copied));
    result.append(kMask);
    copied = span.End;
    masking = true;
  }
  result.append(text.substr(copied));
  return result;
}

std::string MaskPasswordsInMessage(std::string_view message, std::string_view identifier,
                                   std::string_view password) {
  std::string text(message);
  std::string masked = MaskPasswords(identifier);
  if (masked != identifier) ReplaceAll(text, identifier, masked);
  std::vector<std::string> secrets{std::string(password)};
  for (const TSpan& span : Spans(identifier)) {
    std::string_view token = identifier.substr(span.Begin, span.End - span.Begin);
    secrets.emplace_back(token);
    if (token.size() >= 2 && token.front() == '\'' && token.back() == '\'')
      token = token.substr(1, token.size() - 2);
    secrets.emplace_back(token);
    secrets.push_back(Unescaped(token));
  }
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    ReplaceAll(text, "\"" + secret + "\"", "\"***\"");
    if (secret.size() >= 4) ReplaceAll(text, secret, kMask);
  }
  return text;
}

}  // namespace Quillomar
