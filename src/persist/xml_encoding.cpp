#include "persist/xml_encoding.h"

#include <iconv.h>
#include <cerrno>
#include <regex>

#include "persist/serializable.h"

namespace Quillomar {
namespace {

std::string DeclaredEncoding(std::string_view document) {
  if (document.substr(0, 5) != "<?xml") return {};
  size_t end = document.find("?>");
  if (end == std::string_view::npos) return {};
  std::string declaration(document.substr(0, end));
  static const std::regex pattern(R"(encoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])");
  std::smatch match;
  return std::regex_search(declaration, match, pattern) ? match[1].str() : std::string();
}

bool ParserReadsItself(const std::string& encoding) {
  static const char* const kNative[] = {"utf-8",  "utf8",    "utf-16",   "utf-32", "iso-8859-1",
                                        "latin1", "latin-1", "us-ascii", "ascii"};
  for (const char* name : kNative)
    if (SameTextIgnoringCase(encoding, name)) return true;
  return false;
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
    throw EXMLError("The XML document is not valid " + encoding +
                    " text: " + SystemErrorText(error));
  output.resize(output.size() - outLeft);
  return output;
}

}  // namespace

TDocumentText PrepareDocumentText(std::string_view document) {
  std::string encoding = DeclaredEncoding(document);
  if (encoding.empty() || ParserReadsItself(encoding))
    return {std::string(document), pugi::encoding_auto};
  return {ConvertToUtf8(document, encoding), pugi::encoding_utf8};
}

}  // namespace Quillomar
