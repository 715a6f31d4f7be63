#pragma once

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace Quillomar {

// A document ready for the XML parser. Encodings the parser reads itself
// (UTF-8/16/32, Latin-1) pass unchanged; any other declared encoding, such as
// the windows-1251 of older sites, is converted to UTF-8 first.
struct TDocumentText {
  std::string Bytes;
  pugi::xml_encoding Encoding;
};

TDocumentText PrepareDocumentText(std::string_view document);

}  // namespace Quillomar
