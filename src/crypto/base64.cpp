#include "crypto/base64.h"

#include <algorithm>
#include <istream>
#include <ostream>

// libb64's C headers have no C++ linkage of their own.
extern "C" {
#include <b64/cdecode.h>
#include <b64/cencode.h>
}

namespace Quillomar {
namespace {

constexpr int kBufferSize = 4096;

}  // namespace

void EncodeBase64(std::istream& in, std::ostream& out) {
  base64_encodestate state;
  base64_init_encodestate(&state);
  char plain[kBufferSize];
  // 4 characters per 3 bytes plus a line feed per 54 bytes stays below twice the input.
  char code[2 * kBufferSize + 8];
  while (in) {
    in.read(plain, kBufferSize);
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    int length = base64_encode_block(plain, static_cast<int>(got), code, &state);
    out.write(code, length);
  }
  int length = base64_encode_blockend(code, &state);
  out.write(code, length);
}

void DecodeBase64(std::istream& in, std::ostream& out) {
  base64_decodestate state;
  base64_init_decodestate(&state);
  char code[kBufferSize];
  char plain[kBufferSize];
  while (in) {
    in.read(code, kBufferSize);
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    int length = base64_decode_block(code, static_cast<int>(got), plain, &state);
    out.write(plain, length);
  }
}

// The string forms work in place in a buffer reserved up front, so that key
// material leaves no stray copies behind in freed stream buffers.
std::string EncodeBase64(std::string_view bytes) {
  size_t groups = (bytes.size() + 2) / 3;
  std::string text(groups * 4 + groups / 18 + 2, '\0');
  base64_encodestate state;
  base64_init_encodestate(&state);
  size_t length = 0;
  for (size_t offset = 0; offset < bytes.size(); offset += kBufferSize) {
    size_t chunk = std::min<size_t>(kBufferSize, bytes.size() - offset);
    length += static_cast<size_t>(base64_encode_block(
        bytes.data() + offset, static_cast<int>(chunk), text.data() + length, &state));
  }
  length += static_cast<size_t>(base64_encode_blockend(text.data() + length, &state));
  text.resize(length);
  return text;
}

std::string DecodeBase64(std::string_view text) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  base64_decodestate state;
  base64_init_decodestate(&state);
  size_t length = 0;
  for (size_t offset = 0; offset < text.size(); offset += kBufferSize) {
    size_t chunk = std::min<size_t>(kBufferSize, text.size() - offset);
    length += static_cast<size_t>(base64_decode_block(text.data() + offset, static_cast<int>(chunk),
                                                      bytes.data() + length, &state));
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace Quillomar
