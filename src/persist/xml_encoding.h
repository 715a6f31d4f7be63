#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace Quillomar {

// A document ready for the XML parser. UTF-16/32 and Latin-1 pass unchanged;
// an 8-bit document without a declared encoding, or declared as UTF-8, must
// be valid UTF-8; any other declared encoding, such as the windows-1251 of
// older sites, is converted to UTF-8 first. Failures raise EXMLError with the
// byte offset of the first bad byte.
struct TDocumentText {
  std::string Bytes;
  pugi::xml_encoding Encoding;
};

TDocumentText PrepareDocumentText(std::string_view document);

}  // namespace Quillomar
