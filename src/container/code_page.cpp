/*
 * Converts texts between UTF-8 and a single-byte code page, using tables that are built once per
 * code page name with iconv. BuildTables asks iconv for the UTF-8 of each of the 256 bytes on its
 * own. It refuses code pages whose bytes are not single characters or whose bytes 0 to 127 differ
 * from ASCII. It then records a byte-to-UTF-8 table and a list of bytes 128 to 255 sorted by code
 * point. SharedTables caches these tables under a mutex so that each TCodePage of one name shares
 * them. TryEncode and TryDecode return the first failing offset, from which the Throw methods
 * build messages naming the text and its place.
 */
#include "container/code_page.h"

#include <iconv.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/exception.h"
#include "platform/hex.h"

namespace Quillomar {

// The tables are immutable once built and are handed out as shared_ptr to const, so reading them
// needs no lock.
struct TCodePage::TTables {
  std::string Name;
  // Per byte, the UTF-8 of its character; size 0 when the code page leaves
  // the byte undefined.
  std::array<std::array<char, 4>, 256> Utf8{};
  // A size of 0 marks an undefined byte. Bytes below 0x80 always have size 1, because BuildTables
  // refuses any other result for them.
  std::array<uint8_t, 256> Utf8Size{};
  // The characters of bytes 128 to 255, sorted by code point.
  std::vector<std::pair<char32_t, uint8_t>> Bytes;
};

namespace {

std::string ByteText(uint8_t byte) {
  std::string text = "0x";
  AppendHexByte(text, byte);
  return text;
}

// Prints at least four upper-case hex digits; for example, 0x2713 gives "U+2713".
std::string CodePointText(char32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(code));
  return text;
}

// A text for a message: at most 80 characters, in its visible form.
std::string Shown(std::string_view text) {
  constexpr size_t kLimit = 80;
  size_t end = 0;
  // Counts characters rather than bytes. Each step advances by one UTF-8 character, or by one byte
  // where the text is not UTF-8, so damaged text still terminates the loop.
  for (size_t characters = 0; end < text.size(); ++characters) {
    if (characters == kLimit) return VisibleText(text.substr(0, end)) + "\xE2\x80\xA6";
    end += std::max<size_t>(1, NextUtf8Character(text, end).Length);
  }
  return VisibleText(text);
}

class TConverter {
 public:
  // iconv_open returns (iconv_t)-1 and sets errno on failure; EINVAL means iconv does not support
  // the conversion.
  explicit TConverter(const std::string& name) : handle_(iconv_open("UTF-8", name.c_str())) {
    if (handle_ == reinterpret_cast<iconv_t>(-1)) {
      int error = errno;
      if (error == EINVAL)
        throw Exception("Unknown code page \"" + name + "\": the system's iconv does not know it");
      throw Exception("Cannot open code page \"" + name + "\": " + SystemErrorText(error));
    }
  }
  ~TConverter() { iconv_close(handle_); }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  // The UTF-8 of one byte alone; errno's value when it fails.
  std::pair<std::string, int> Convert(uint8_t byte) {
    // Resets the conversion state so that each byte converts as if alone, with nothing carried
    // over from the previous byte.
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(byte);
    char* inAt = &in;
    size_t inLeft = 1;
    char out[32];
    char* outAt = out;
    size_t outLeft = sizeof out;
    // EILSEQ means a byte with no character, and EINVAL means a byte that only begins a multi-byte
    // sequence.
    if (iconv(handle_, &inAt, &inLeft, &outAt, &outLeft) == static_cast<size_t>(-1))
      return {{}, errno};
    // A code page that holds characters back to combine them gives them up here.
    if (iconv(handle_, nullptr, nullptr, &outAt, &outLeft) == static_cast<size_t>(-1))
      return {{}, errno};
    return {std::string(out, outAt), 0};
  }

 private:
  iconv_t handle_;
};

std::shared_ptr<const TCodePage::TTables> BuildTables(const std::string& name) {
  auto unusable = [&](const std::string& why) {
    return Exception("Code page \"" + name + "\" cannot be used for export files: " + why +
                     "; export files need a single-byte code page that keeps ASCII in bytes 0 "
                     "to 127");
  };
  if (name.empty()) throw Exception("The code page name is empty");
  TConverter converter(name);
  auto tables = std::make_shared<TCodePage::TTables>();
  tables->Name = name;
  for (unsigned value = 0; value < 256; ++value) {
    auto byte = static_cast<uint8_t>(value);
    auto [utf8, error] = converter.Convert(byte);
    // Only bytes 0x80 and above may be undefined. An undefined byte below 0x80 falls through to
    // the errors below.
    if (error == EILSEQ && byte >= 0x80) continue;  // a byte the code page leaves undefined
    // EINVAL is what a multi-byte encoding gives for a lead byte alone; for example, byte 0xC2
    // under UTF-8.
    if (error == EINVAL) throw unusable("byte " + ByteText(byte) + " only begins a character");
    if (error != 0)
      throw unusable("byte " + ByteText(byte) + " does not convert (" + SystemErrorText(error) +
                     ")");
    // An empty output is treated as a zero-length character and refused, as is output holding more
    // than one character.
    TUtf8Character point = utf8.empty() ? TUtf8Character{} : NextUtf8Character(utf8, 0);
    if (point.Length == 0 || point.Length != utf8.size())
      throw unusable("byte " + ByteText(byte) + " is not exactly one character");
    // This check is what lets TryEncode, TryDecode and EncodeView copy ASCII bytes through without
    // the tables.
    if (byte < 0x80 && point.Value != byte)
      throw unusable("byte " + ByteText(byte) + " is not the ASCII character");
    std::copy(utf8.begin(), utf8.end(), tables->Utf8[byte].begin());
    tables->Utf8Size[byte] = static_cast<uint8_t>(utf8.size());
    if (byte >= 0x80) tables->Bytes.emplace_back(point.Value, byte);
  }
  // Should two bytes give one character, the lower byte writes it.
  std::stable_sort(tables->Bytes.begin(), tables->Bytes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return tables;
}

// The mutex is held while building, so concurrent first uses of one name build the tables once. A
// build that throws stores nothing, so a bad name is retried on the next call.
std::shared_ptr<const TCodePage::TTables> SharedTables(std::string_view name) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const TCodePage::TTables>, std::less<>> built;
  std::lock_guard lock(mutex);
  auto found = built.find(name);
  if (found != built.end()) return found->second;
  auto tables = BuildTables(std::string(name));
  built.emplace(std::string(name), tables);
  return tables;
}

}  // namespace

// Shares the tables of the static windows-1251 instance instead of looking them up in the map
// again.
TCodePage::TCodePage() : tables_(Windows1251().tables_) {}

TCodePage::TCodePage(std::string_view name) : tables_(SharedTables(name)) {}

const TCodePage& TCodePage::Windows1251() {
  static const TCodePage codePage(kDefaultName);
  return codePage;
}

const std::string& TCodePage::Name() const {
  return tables_->Name;
}

// ASCII bytes are copied as they are; any other character is found by binary search in Bytes. For
// "A✓" in windows-1251 this returns 1, the offset of the missing character.
size_t TCodePage::TryEncode(std::string_view utf8, std::string& out) const {
  out.clear();
  // The reserve is enough, because each character encodes to one byte and its UTF-8 form takes at
  // least one.
  out.reserve(utf8.size());
  const auto& bytes = tables_->Bytes;
  for (size_t i = 0; i < utf8.size();) {
    auto first = static_cast<unsigned char>(utf8[i]);
    if (first < 0x80) {
      out += static_cast<char>(first);
      ++i;
      continue;
    }
    TUtf8Character point = NextUtf8Character(utf8, i);
    if (point.Length == 0) return i;
    auto found =
        std::lower_bound(bytes.begin(), bytes.end(), point.Value,
                         [](const auto& entry, char32_t value) { return entry.first < value; });
    // Because the sort was stable, lower_bound lands on the lowest byte when two bytes share a
    // code point.
    if (found == bytes.end() || found->first != point.Value) return i;
    out += static_cast<char>(found->second);
    i += point.Length;
  }
  return kConverted;
}

// Each byte converts on its own through the tables, so the result never depends on neighbouring
// bytes. Returns the index of the first undefined byte.
size_t TCodePage::TryDecode(std::string_view bytes, std::string& out) const {
  out.clear();
  out.reserve(bytes.size());
  const TTables& tables = *tables_;
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      continue;
    }
    uint8_t size = tables.Utf8Size[byte];
    if (size == 0) return i;
    out.append(tables.Utf8[byte].data(), size);
  }
  return kConverted;
}

std::string TCodePage::Encode(std::string_view utf8, std::string_view place) const {
  std::string out;
  Encode(utf8, out, [&] { return std::string(place); });
  return out;
}

std::string TCodePage::Decode(std::string_view bytes, std::string_view place) const {
  std::string out;
  Decode(bytes, out, [&] { return std::string(place); });
  return out;
}

std::string TCodePage::DecodeForMessage(std::string_view bytes) const {
  std::string out;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    uint8_t size = tables_->Utf8Size[byte];
    // Control bytes and undefined bytes are written as \x and two hex digits instead of failing;
    // for example, bytes 98 1B become \x98\x1B.
    if (byte < 0x20 || byte == 0x7F || size == 0) {
      out += "\\x";
      AppendHexByte(out, byte);
    } else {
      out.append(tables_->Utf8[byte].data(), size);
    }
  }
  return out;
}

// Gives the failing character's 1-based position in characters, counting undecodable bytes as one
// each. For "Готово ✓" the mark is at byte offset 13, which is character 8.
void TCodePage::ThrowUnencodable(std::string_view utf8, size_t at, const std::string& place) const {
  std::string start = "Cannot write \"" + Shown(utf8) + "\" (" + place + ") in code page " + Name();
  TUtf8Character point = NextUtf8Character(utf8, at);
  if (point.Length == 0)
    throw Exception(start + ": the byte at offset " + std::to_string(at) + " is not UTF-8");
  size_t characters = 1;
  for (size_t i = 0; i < at; ++characters)
    i += std::max<size_t>(1, NextUtf8Character(utf8, i).Length);
  std::string character;
  // The character is quoted only when printable. C0 controls, 0x7F and the range 0x80 to 0x9F are
  // shown by code point alone.
  if (point.Value >= 0x20 && point.Value != 0x7F && (point.Value < 0x80 || point.Value > 0x9F))
    character = " \"" + std::string(utf8.substr(at, point.Length)) + "\"";
  throw Exception(start + ": its character " + std::to_string(characters) + character + " (" +
                  CodePointText(point.Value) + ") is not in that code page");
}

void TCodePage::ThrowUndecodable(std::string_view bytes, size_t at,
                                 const std::string& place) const {
  // Lists at most the first 32 bytes in hex, with a trailing marker when there are more.
  constexpr size_t kShownBytes = 32;
  std::string shown;
  for (size_t i = 0; i < bytes.size() && i < kShownBytes; ++i) {
    if (i > 0) shown += ' ';
    AppendHexByte(shown, static_cast<uint8_t>(bytes[i]));
  }
  if (bytes.size() > kShownBytes) shown += " \xE2\x80\xA6";
  throw Exception("Cannot read " + place + " in code page " + Name() + ": byte " +
                  ByteText(static_cast<uint8_t>(bytes[at])) + " at offset " + std::to_string(at) +
                  " is not a character of that code page (the text's bytes: " + shown + ")");
}

}  // namespace Quillomar
