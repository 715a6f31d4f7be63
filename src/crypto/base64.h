#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace Quillomar {

// The Base64 text form shared with the other sites (key text, hash values,
// signature values): the standard alphabet with '=' padding, a line feed
// after every 72 characters and always one at the end, so that an encoding
// whose last line is full ends with two line feeds. Encoding empty data gives
// a single line feed.
std::string EncodeBase64(std::string_view bytes);

// Decoding skips every character outside the alphabet, padding included, so
// line ends of either kind and spaces do no harm. Never fails.
std::string DecodeBase64(std::string_view text);

// The same conversions from stream to stream, through a 4,096-byte buffer.
void EncodeBase64(std::istream& in, std::ostream& out);
void DecodeBase64(std::istream& in, std::ostream& out);

}  // namespace Quillomar
