/*
 * Table-driven tests of the listing parsers: each row gives a line and the name, kind, size and
 * time the parser must return, and lines that must be rejected are checked in a separate loop.
 * Expected times come from Ms, which repeats the arithmetic of TimeMs, and the LIST cases use a
 * fixed now, so the year guessed for year-less Unix dates does not depend on the clock. A last
 * test covers the name check and the printable form of names.
 */
#include "exchange/ftp/ftp_listing.h"

#include <gtest/gtest.h>

#include "platform/civil_days.h"

namespace Quillomar {
namespace {

int64_t Ms(int64_t y, unsigned m, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return (DaysFromCivil(y, m, d) * 86400 + h * 3600 + mi * 60 + s) * 1000;
}

struct TLineCase {
  const char* Line;
  const char* Name;
  bool IsDirectory;
  uint64_t Size;
  int64_t ModifiedMs;
};

TEST(FtpListing, MlsdLinesGiveExactTimes) {
  // The rows vary the order of facts, include a fractional second (".25" must give 250 ms) and
  // cover both "dir" and "cdir" as folders.
  const TLineCase cases[] = {
      {"type=file;size=1234;modify=20261213031005;perm=adfrw; 1_2_AB.rsp", "1_2_AB.rsp", false,
       1234, Ms(2026, 12, 13, 3, 10, 5)},
      {"modify=20260102000000.25;type=file;size=0; name with spaces.sig", "name with spaces.sig",
       false, 0, Ms(2026, 1, 2) + 250},
      {"type=dir;modify=20250101120000; sub", "sub", true, 0, Ms(2025, 1, 1, 12)},
      {"type=cdir;modify=20250101120000; .", ".", true, 0, Ms(2025, 1, 1, 12)},
  };
  for (const TLineCase& c : cases) {
    std::optional<TRemoteEntry> entry = ParseMlsdLine(c.Line);
    ASSERT_TRUE(entry) << c.Line;
    EXPECT_EQ(entry->Name, c.Name) << c.Line;
    EXPECT_EQ(entry->IsDirectory, c.IsDirectory) << c.Line;
    EXPECT_EQ(entry->Size, c.Size) << c.Line;
    EXPECT_EQ(entry->ModifiedMs, c.ModifiedMs) << c.Line;
  }
  // The first space is not preceded by ';', so the line has no facts.
  EXPECT_FALSE(ParseMlsdLine("no facts here"));
  // A size alone is not enough; a line without a type fact is refused.
  EXPECT_FALSE(ParseMlsdLine("size=12; untyped"));
}

TEST(FtpListing, UnixAndDosListLines) {
  // Mid-day, so the "Mar 01 11:00" row falls before now and keeps the current year, while the
  // December row lies more than a day ahead and moves back a year.
  const int64_t now = Ms(2026, 3, 1, 12);
  const TLineCase cases[] = {
      {"-rw-r--r--   1 user  group      1234 Feb 27 03:10 1_2_AB.rsp", "1_2_AB.rsp", false, 1234,
       Ms(2026, 2, 27, 3, 10)},
      // Without a year, a date after tomorrow is last year's.
      {"-rw-r--r--   1 user  group        12 Dec 13 23:59 old.exp", "old.exp", false, 12,
       Ms(2025, 12, 13, 23, 59)},
      {"-rw-r--r--   1 1001  1001         12 Jan  5  2024 two  spaces.met", "two  spaces.met",
       false, 12, Ms(2024, 1, 5)},
      {"-rw-r--r-- 1 owner 99 Mar 01 11:00 nogroup.sig", "nogroup.sig", false, 99,
       Ms(2026, 3, 1, 11)},
      {"drwxr-xr-x   2 user  group      4096 Feb 27 03:10 folder", "folder", true, 4096,
       Ms(2026, 2, 27, 3, 10)},
      {"lrwxrwxrwx   1 user  group         6 Feb 27 03:10 link -> target", "link", false, 6,
       Ms(2026, 2, 27, 3, 10)},
      {"02-27-26  03:10PM                 1234 1_2_AB.rsp", "1_2_AB.rsp", false, 1234,
       Ms(2026, 2, 27, 15, 10)},
      {"02-27-2026  12:05AM       <DIR>          folder", "folder", true, 0, Ms(2026, 2, 27, 0, 5)},
      {"12-31-99  12:30PM                    7 y2k.txt", "y2k.txt", false, 7,
       Ms(1999, 12, 31, 12, 30)},
  };
  for (const TLineCase& c : cases) {
    std::optional<TRemoteEntry> entry = ParseListLine(c.Line, now);
    ASSERT_TRUE(entry) << c.Line;
    EXPECT_EQ(entry->Name, c.Name) << c.Line;
    EXPECT_EQ(entry->IsDirectory, c.IsDirectory) << c.Line;
    EXPECT_EQ(entry->Size, c.Size) << c.Line;
    EXPECT_EQ(entry->ModifiedMs, c.ModifiedMs) << c.Line;
  }
  // Rejected lines: a total line, an empty line, an unknown month name, and a DOS date with month
  // 13.
  for (const char* line : {"total 12", "", "-rw-r--r-- 1 user group 12 Foo 13 03:10 x",
                           "13-40-26  03:10PM 1 bad-date"})
    EXPECT_FALSE(ParseListLine(line, now)) << line;
}

TEST(FtpListing, UnsafeNamesAreRecognisedAndShownPrintably) {
  for (const char* name : {"1_2_AB.rsp", "a.b", "name with spaces", ".hidden"})
    EXPECT_TRUE(IsSafeRemoteName(name)) << name;
  // "x..rsp" is refused because any ".." inside a name is, and the NUL byte needs std::string(1,
  // '\0') since a literal would end at it.
  for (std::string name : {std::string(""), std::string("../x.rsp"), std::string("a/b.rsp"),
                           std::string("a\\b.rsp"), std::string("x..rsp"),
                           std::string("a\r\nDELE b"), std::string("a\x7f"), std::string(1, '\0')})
    EXPECT_FALSE(IsSafeRemoteName(name)) << PrintableName(name);
  EXPECT_EQ(PrintableName("a\r\nb"), "a\\x0D\\x0Ab");
}

}  // namespace
}  // namespace Quillomar
