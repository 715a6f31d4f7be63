#pragma once

#include <string_view>

#include <pugixml.hpp>

namespace Quillomar {

// Parses a whole document read from outside (see PrepareDocumentText for
// the encodings). Line feeds and tabs inside attribute values are kept: a
// peer may write a Base64 value with raw line feeds. Raises EXMLError with
// the parser's description and byte offset when the document is malformed.
void LoadXmlDocument(pugi::xml_document& document, std::string_view xml);

}  // namespace Quillomar
