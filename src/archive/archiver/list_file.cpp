/*
 * Checks and writes the paths of an archiving list. IsListablePath and PrintablePath both walk a
 * path with SequenceLength, taking one whole UTF-8 sequence or one rejected byte at a time: the
 * first refuses the name, and the second escapes the bytes for a log. WriteListFile joins the
 * paths with line feeds and hands the text to WriteFileAtomically.
 */
#include "archive/archiver/list_file.h"

#include <cstdint>
#include <cstdio>

#include "platform/files.h"

namespace Quillomar {
namespace {

constexpr char kLineEnd = '\n';
constexpr mode_t kListFileMode = 0644;

// Length of the well-formed UTF-8 sequence at `at` (shortest form, no
// surrogates, at most U+10FFFF), or 0 when the bytes there are none.
size_t SequenceLength(std::string_view text, size_t at) {
  // A lead below 0x80 is one byte long. The bytes 0x80 to 0xC1 and 0xF5 and up start no sequence,
  // so they fall to the last branch and return 0.
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  size_t length;
  uint32_t code;
  uint32_t smallest;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1Fu, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0Fu, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07u, smallest = 0x10000;
  } else {
    return 0;
  }
  // Checks the bytes left before reading continuations. For example, a three-byte lead with only
  // two bytes left returns 0 instead of reading past the end.
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  // For example, E0 80 AF decodes to 0x2F. That is below the smallest value of 0x800, so the
  // sequence is overlong and returns 0.
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

bool IsListablePath(std::string_view path) {
  for (size_t at = 0; at < path.size();) {
    if (path[at] == '\n' || path[at] == '\r') return false;
    size_t length = SequenceLength(path, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string PrintablePath(std::string_view path) {
  std::string result;
  for (size_t at = 0; at < path.size();) {
    const auto c = static_cast<unsigned char>(path[at]);
    size_t length = SequenceLength(path, at);
    // A length of 0 escapes only the current byte and resumes at the next one, so the cut-short E2
    // 82 becomes two separate escapes.
    if (length > 1 || (length == 1 && c >= 0x20 && c != 0x7F && c != '\\')) {
      result.append(path.substr(at, length));
      at += length;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      result += escaped;
      ++at;
    }
  }
  return result;
}

void WriteListFile(const std::string& path, const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& line : paths) {
    text += line;
    text += kLineEnd;
  }
  WriteFileAtomically(path, text, kListFileMode);
}

}  // namespace Quillomar
