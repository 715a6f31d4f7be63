#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/utf8.h"

namespace Quillomar {

// The code page of the texts in export files. In memory every text is UTF-8;
// in the file, names, aliases and text values are 8-bit characters of the
// deployment's Windows code page (windows-1251 at the existing sites). This
// is the one converter between the two.
//
// Only single-byte code pages that keep ASCII in bytes 0 to 127 are accepted:
// the format stores names in 31 bytes and counts FieldSize in bytes, which
// are characters only when every character is one byte.
//
// Conversion is exact both ways. A character the code page lacks, text that
// is not UTF-8, or a byte the code page does not define raises an error that
// names the text and where it belongs; nothing is ever replaced by '?'.
class TCodePage {
 public:
  static constexpr std::string_view kDefaultName = "windows-1251";

  // windows-1251.
  TCodePage();
  // A code page by its iconv name ("windows-1251", "CP1252", "KOI8-R"). Its
  // tables are built once per name and shared.
  explicit TCodePage(std::string_view name);
  static const TCodePage& Windows1251();

  const std::string& Name() const;

  // UTF-8 to the code page, replacing the contents of `out`. `place` is
  // called only on failure and names whose text it is for the message, such
  // as `table "ACCOUNTS", field "TITLE"`.
  template <class Place>
  void Encode(std::string_view utf8, std::string& out, const Place& place) const {
    size_t bad = TryEncode(utf8, out);
    if (bad != kConverted) ThrowUnencodable(utf8, bad, place());
  }
  std::string Encode(std::string_view utf8, std::string_view place) const;
  // As Encode, but ASCII text, which every accepted code page keeps as it
  // is, comes back as it came, without a copy; other text comes back in `out`.
  template <class Place>
  std::string_view EncodeView(std::string_view utf8, std::string& out, const Place& place) const {
    if (IsAscii(utf8)) return utf8;
    Encode(utf8, out, place);
    return out;
  }

  // The code page to UTF-8, replacing the contents of `out`; `place` as for
  // Encode, for instance `the value of field 1 ("TITLE"), row 5 of table 0`.
  template <class Place>
  void Decode(std::string_view bytes, std::string& out, const Place& place) const {
    size_t bad = TryDecode(bytes, out);
    if (bad != kConverted) ThrowUndecodable(bytes, bad, place());
  }
  std::string Decode(std::string_view bytes, std::string_view place) const;

  // For error messages about damaged texts: bytes the code page does not
  // define are shown as \xHH instead of failing.
  std::string DecodeForMessage(std::string_view bytes) const;

  // The conversion tables of one code page, built once per name.
  struct TTables;

 private:
  static constexpr size_t kConverted = SIZE_MAX;

  static bool IsAscii(std::string_view text) {
    unsigned char any = 0;
    for (char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
  }

  // kConverted, or the offset of the first byte that could not be converted.
  size_t TryEncode(std::string_view utf8, std::string& out) const;
  size_t TryDecode(std::string_view bytes, std::string& out) const;
  [[noreturn]] void ThrowUnencodable(std::string_view utf8, size_t at,
                                     const std::string& place) const;
  [[noreturn]] void ThrowUndecodable(std::string_view bytes, size_t at,
                                     const std::string& place) const;

  std::shared_ptr<const TTables> tables_;
};

}  // namespace Quillomar
