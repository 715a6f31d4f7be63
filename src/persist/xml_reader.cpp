#include "persist/xml_reader.h"

#include <string>

#include "persist/serializable.h"
#include "persist/xml_encoding.h"

namespace Quillomar {
namespace {

// The parser's default turns every whitespace character of an attribute value
// into a space; values are kept as written instead.
constexpr unsigned kParseOptions =
    (pugi::parse_default & ~pugi::parse_wconv_attribute) | pugi::parse_declaration;

}  // namespace

void LoadXmlDocument(pugi::xml_document& document, std::string_view xml) {
  TDocumentText text = PrepareDocumentText(xml);
  pugi::xml_parse_result result =
      document.load_buffer(text.Bytes.data(), text.Bytes.size(), kParseOptions, text.Encoding);
  if (!result)
    throw EXMLError("The XML document is malformed: " + std::string(result.description()) +
                    " at offset " + std::to_string(result.offset));
}

}  // namespace Quillomar
