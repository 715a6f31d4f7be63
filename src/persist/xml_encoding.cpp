#include "persist/xml_encoding.h"

#include <iconv.h>
#include <cerrno>

#include "persist/serializable.h"
#include "platform/utf8.h"

namespace Quillomar {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
// Longer than any encoding name in use; a longer one is refused, not looked up.
constexpr size_t kMaxEncodingName = 64;

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == ':';
}

// The encoding named by the XML declaration, or empty text when there is no
// declaration or it names none. One pass over the declaration's
// pseudo-attributes; a declaration that does not follow the form is left to
// the parser to report.
std::string DeclaredEncoding(std::string_view document) {
  if (document.substr(0, kUtf8Mark.size()) == kUtf8Mark) document.remove_prefix(kUtf8Mark.size());
  constexpr std::string_view kOpening = "<?xml";
  if (document.substr(0, kOpening.size()) != kOpening) return {};
  size_t at = kOpening.size();
  auto skipSpace = [&] {
    while (at < document.size() && IsSpace(document[at])) ++at;
  };
  for (;;) {
    skipSpace();
    size_t nameStart = at;
    while (at < document.size() && IsNameChar(document[at])) ++at;
    std::string_view name = document.substr(nameStart, at - nameStart);
    if (name.empty()) return {};
    skipSpace();
    if (at >= document.size() || document[at] != '=') return {};
    ++at;
    skipSpace();
    if (at >= document.size() || (document[at] != '"' && document[at] != '\'')) return {};
    char quote = document[at++];
    size_t valueEnd = document.find(quote, at);
    if (valueEnd == std::string_view::npos) return {};
    std::string_view value = document.substr(at, valueEnd - at);
    at = valueEnd + 1;
    if (name != "encoding") continue;
    bool wellFormed = !value.empty() && value.size() <= kMaxEncodingName;
    for (char c : value) wellFormed = wellFormed && IsNameChar(c);
    if (!wellFormed)
      throw EXMLError("The XML declaration names an invalid encoding \"" +
                      std::string(value.substr(0, kMaxEncodingName)) +
                      (value.size() > kMaxEncodingName ? "...\"" : "\""));
    return std::string(value);
  }
}

// UTF-16 and UTF-32, told by a byte order mark or by the zero bytes around the
// first "<", as the parser itself tells them.
bool IsWideUnicode(std::string_view document) {
  auto startsWith = [&](std::string_view prefix) {
    return document.substr(0, prefix.size()) == prefix;
  };
  using namespace std::string_view_literals;
  for (std::string_view prefix : {"\x00\x00\xFE\xFF"sv, "\xFF\xFE\x00\x00"sv, "\xFE\xFF"sv,
                                  "\xFF\xFE"sv, "\x00<"sv, "<\x00"sv})
    if (startsWith(prefix)) return true;
  return false;
}

bool IsOneOf(const std::string& encoding, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (SameTextIgnoringCase(encoding, name)) return true;
  return false;
}

void RequireUtf8(std::string_view document) {
  if (std::optional<size_t> offset = FindInvalidUtf8(document))
    throw EXMLError("The XML document is not valid UTF-8 text: byte offset " +
                    std::to_string(*offset));
}

std::string ConvertToUtf8(std::string_view document, const std::string& encoding) {
  iconv_t converter = iconv_open("UTF-8", encoding.c_str());
  if (converter == reinterpret_cast<iconv_t>(-1))
    throw EXMLError("The XML document declares the unknown encoding \"" + encoding + "\"");
  std::string output(document.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(document.data());
  size_t inLeft = document.size();
  char* out = output.data();
  size_t outLeft = output.size();
  size_t result = iconv(converter, &in, &inLeft, &out, &outLeft);
  int error = errno;
  iconv_close(converter);
  if (result == static_cast<size_t>(-1))
    throw EXMLError("The XML document is not valid " + encoding + " text: byte offset " +
                    std::to_string(document.size() - inLeft) + ": " + SystemErrorText(error));
  output.resize(output.size() - outLeft);
  return output;
}

}  // namespace

TDocumentText PrepareDocumentText(std::string_view document) {
  if (IsWideUnicode(document)) return {std::string(document), pugi::encoding_auto};
  std::string encoding = DeclaredEncoding(document);
  if (IsOneOf(encoding, {"iso-8859-1", "latin1", "latin-1"}))
    return {std::string(document), pugi::encoding_latin1};
  // The parser reads every other 8-bit document as UTF-8 without checking it;
  // a declared UTF-16 or UTF-32 that the bytes contradict is read so too.
  if (encoding.empty() ||
      IsOneOf(encoding, {"utf-8", "utf8", "us-ascii", "ascii", "utf-16", "utf-32"})) {
    RequireUtf8(document);
    return {std::string(document), pugi::encoding_utf8};
  }
  return {ConvertToUtf8(document, encoding), pugi::encoding_utf8};
}

}  // namespace Quillomar
