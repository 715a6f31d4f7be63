/*
 * Turns lines of FTP folder listings into TRemoteEntry values: MLSD fact lines, and LIST lines in
 * the Unix or DOS style, chosen by whether the line starts with a digit. Dates and clock times are
 * converted to milliseconds through DaysFromCivil, and year-less Unix dates are placed using the
 * caller's current time. Lines are split into words that remember their start offsets, so a name
 * is cut from the original line with its inner spaces intact. Two further helpers decide whether a
 * listed name may be used in a command or as a local file name, and render control bytes visibly
 * for log lines.
 */
#include "exchange/ftp/ftp_listing.h"

#include <array>
#include <cctype>
#include <vector>

#include "platform/civil_days.h"
#include "platform/hex.h"

namespace Quillomar {
namespace {

// Milliseconds per day: turns nowMs into a day count for CivilFromDays and is the one-day
// tolerance when a year is guessed.
constexpr int64_t kDayMs = 86400000;

// An empty text is not a number, so the parsers reject missing fields instead of reading them as
// 0.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Does no checking of its own; every caller runs AllDigits on the text first.
int64_t Number(std::string_view text) {
  int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// ASCII case folding through tolower; texts of different length never match.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Whole days plus the clock, in milliseconds, e.g. 03:10:05 adds 11405 s, that is 11405000 ms, to
// the start of the day; month and day are passed on without range checks.
int64_t TimeMs(int64_t year, unsigned month, unsigned day, int64_t hour, int64_t minute,
               int64_t second) {
  return (DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second) * 1000;
}

// 1 to 12 for an English month abbreviation, 0 otherwise.
unsigned MonthNumber(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths{
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  for (unsigned i = 0; i < kMonths.size(); ++i)
    if (EqualsNoCase(text, kMonths[i])) return i + 1;
  return 0;
}

// The words of a line with where each starts.
struct TWord {
  std::string_view Text;
  size_t Start;
};
// Only the space character separates words; tabs stay inside a word, and an empty or all-space
// line gives no words.
std::vector<TWord> Words(std::string_view line) {
  std::vector<TWord> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back({line.substr(start, i - start), start});
  }
  return words;
}

// "HH:MM" into minutes of the day, or -1.
int64_t ClockMinutes(std::string_view text) {
  if (text.size() < 4 || text.size() > 5) return -1;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) return -1;
  std::string_view hours = text.substr(0, colon), minutes = text.substr(colon + 1);
  if (!AllDigits(hours) || !AllDigits(minutes) || minutes.size() != 2) return -1;
  int64_t h = Number(hours), m = Number(minutes);
  return h < 24 && m < 60 ? h * 60 + m : -1;
}

// Only regular files ('-'), folders ('d') and links ('l') are accepted, so "total 12" and device
// lines give nothing. Starting at i = 2 keeps the permissions word out of the size slot, and i + 3
// < size leaves at least one word for the name. E.g. "-rw-r--r-- 1 owner 99 Mar 01 11:00 x"
// matches at i = 4: size "99", day 1, clock 660 minutes.
std::optional<TRemoteEntry> ParseUnix(std::string_view line, int64_t nowMs) {
  if (line.empty() || std::string_view("-dl").find(line[0]) == std::string_view::npos)
    return std::nullopt;
  std::vector<TWord> words = Words(line);
  // The date is the first month name that follows a size and precedes a
  // day and a time or year; owner and group may be missing or contain digits.
  for (size_t i = 2; i + 3 < words.size(); ++i) {
    unsigned month = MonthNumber(words[i].Text);
    if (month == 0 || !AllDigits(words[i - 1].Text) || !AllDigits(words[i + 1].Text)) continue;
    int64_t day = Number(words[i + 1].Text);
    std::string_view last = words[i + 2].Text;
    int64_t minutes = ClockMinutes(last);
    // The word after the day must be a clock time or a four-digit year; anything else sends the
    // search on to a later month name.
    if (day < 1 || day > 31 || (minutes < 0 && !(AllDigits(last) && last.size() == 4))) continue;
    TRemoteEntry entry;
    entry.IsDirectory = line[0] == 'd';
    entry.Size = static_cast<uint64_t>(Number(words[i - 1].Text));
    // A clock time means the year was left out: the current year is tried first, and a result more
    // than a day after now falls back to the year before, e.g. "Dec 13 23:59" read in March lands
    // in the previous December.
    if (minutes >= 0) {
      int64_t year;
      unsigned nowMonth, nowDay;
      CivilFromDays(nowMs / kDayMs, year, nowMonth, nowDay);
      entry.ModifiedMs =
          TimeMs(year, month, static_cast<unsigned>(day), minutes / 60, minutes % 60, 0);
      if (entry.ModifiedMs > nowMs + kDayMs)
        entry.ModifiedMs =
            TimeMs(year - 1, month, static_cast<unsigned>(day), minutes / 60, minutes % 60, 0);
    } else {
      // A year instead of a clock gives midnight of that day.
      entry.ModifiedMs = TimeMs(Number(last), month, static_cast<unsigned>(day), 0, 0, 0);
    }
    // The name runs from its first word to the end of the line, so "two  spaces.met" keeps both
    // spaces.
    size_t nameStart = words[i + 3].Start;
    entry.Name = std::string(line.substr(nameStart));
    // For links only, the " -> target" part is cut off; a link keeps IsDirectory false and the
    // size the listing shows.
    if (line[0] == 'l') {
      size_t arrow = entry.Name.find(" -> ");
      if (arrow != std::string::npos) entry.Name.resize(arrow);
    }
    return entry;
  }
  return std::nullopt;
}

// Expects "MM-DD-YY" or "MM-DD-YYYY", a 12-hour clock with AM or PM, a size or "<DIR>", then the
// name. The hour maps as 12AM to 0, 12PM to 12 and 3PM to 15, so "12:05AM" gives 00:05; two-digit
// years below 70 go to 2000 onwards and the rest to the 1900s ("26" gives 2026, "99" gives 1999).
std::optional<TRemoteEntry> ParseDos(std::string_view line) {
  std::vector<TWord> words = Words(line);
  if (words.size() < 4) return std::nullopt;
  std::string_view date = words[0].Text, time = words[1].Text;
  if (date.size() != 8 && date.size() != 10) return std::nullopt;
  if (date[2] != '-' || date[5] != '-') return std::nullopt;
  std::string_view mm = date.substr(0, 2), dd = date.substr(3, 2), yy = date.substr(6);
  if (!AllDigits(mm) || !AllDigits(dd) || !AllDigits(yy)) return std::nullopt;
  if (time.size() < 6) return std::nullopt;
  std::string_view half = time.substr(time.size() - 2);
  bool pm = EqualsNoCase(half, "PM");
  if (!pm && !EqualsNoCase(half, "AM")) return std::nullopt;
  int64_t minutes = ClockMinutes(time.substr(0, time.size() - 2));
  // Rejects clocks from 13:00 up, which cannot appear on a 12-hour clock.
  if (minutes < 0 || minutes >= 13 * 60) return std::nullopt;
  int64_t hour = minutes / 60 % 12 + (pm ? 12 : 0);
  int64_t month = Number(mm), day = Number(dd), year = Number(yy);
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  if (yy.size() == 2) year += year < 70 ? 2000 : 1900;
  TRemoteEntry entry;
  // Only the exact, case-sensitive "<DIR>" marks a folder, whose size stays 0; any other
  // non-numeric third word rejects the line.
  if (words[2].Text == "<DIR>") {
    entry.IsDirectory = true;
  } else if (AllDigits(words[2].Text)) {
    entry.Size = static_cast<uint64_t>(Number(words[2].Text));
  } else {
    return std::nullopt;
  }
  entry.ModifiedMs =
      TimeMs(year, static_cast<unsigned>(month), static_cast<unsigned>(day), hour, minutes % 60, 0);
  entry.Name = std::string(line.substr(words[3].Start));
  return entry;
}

}  // namespace

// The first space separates the facts from the name, so a name may contain spaces; the character
// before it must be ';', so "no facts here" gives nothing. Facts without '=' are skipped, keys
// ignore case, and a repeated fact overwrites the earlier value. Any type other than "file" counts
// as a folder, so "cdir" and "pdir" entries come back as directories.
std::optional<TRemoteEntry> ParseMlsdLine(std::string_view line) {
  size_t space = line.find(' ');
  if (space == std::string_view::npos || space == 0 || line[space - 1] != ';') return std::nullopt;
  TRemoteEntry entry;
  entry.Name = std::string(line.substr(space + 1));
  std::string_view facts = line.substr(0, space);
  bool typed = false;
  while (!facts.empty()) {
    size_t end = facts.find(';');
    std::string_view fact = facts.substr(0, end);
    facts = end == std::string_view::npos ? std::string_view() : facts.substr(end + 1);
    size_t equals = fact.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = fact.substr(0, equals), value = fact.substr(equals + 1);
    if (EqualsNoCase(key, "type")) {
      typed = true;
      entry.IsDirectory = !EqualsNoCase(value, "file");
    } else if (EqualsNoCase(key, "size") && AllDigits(value)) {
      entry.Size = static_cast<uint64_t>(Number(value));
    } else if (EqualsNoCase(key, "modify") && value.size() >= 14 &&
               AllDigits(value.substr(0, 14))) {
      int64_t ms = 0;
      // Up to three fraction digits become milliseconds, scaled by their count: ".25" gives 250,
      // ".5" gives 500, and ".123456" uses only "123"; a fraction that is not all digits leaves 0.
      if (value.size() > 15 && value[14] == '.') {
        std::string_view fraction = value.substr(15, 3);
        if (AllDigits(fraction)) {
          ms = Number(fraction);
          for (size_t i = fraction.size(); i < 3; ++i) ms *= 10;
        }
      }
      // The 14 digits are read as YYYYMMDDHHMMSS; only their being digits is checked, not their
      // ranges.
      entry.ModifiedMs =
          TimeMs(Number(value.substr(0, 4)), static_cast<unsigned>(Number(value.substr(4, 2))),
                 static_cast<unsigned>(Number(value.substr(6, 2))), Number(value.substr(8, 2)),
                 Number(value.substr(10, 2)), Number(value.substr(12, 2))) +
          ms;
    }
  }
  // A line without a type fact is rejected, since file and folder cannot be told apart.
  if (!typed) return std::nullopt;
  return entry;
}

std::optional<TRemoteEntry> ParseListLine(std::string_view line, int64_t nowMs) {
  // Unix permissions never start with a digit and DOS dates always do, so the first character
  // picks the parser.
  if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) return ParseDos(line);
  return ParseUnix(line, nowMs);
}

bool IsSafeRemoteName(std::string_view name) {
  // Any "..", not only a whole "..", is refused, so "x..rsp" fails while ".hidden" passes.
  if (name.empty() || name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // CR, LF and the other control bytes are refused, so a name cannot carry a second command;
    // bytes from 0x80 up are allowed.
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// Only control bytes and DEL are escaped, e.g. "a\r\nb" becomes "a\x0D\x0Ab"; other bytes are
// copied unchanged.
std::string PrintableName(std::string_view name) {
  std::string text;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
      text += "\\x" + BytesToHex(&u, 1);
    else
      text += c;
  }
  return text;
}

}  // namespace Quillomar
