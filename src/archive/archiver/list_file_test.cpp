/*
 * Tests the list-file functions. IsListablePath is run against a table of accepted and refused
 * byte sequences, and PrintablePath is checked for its escaping. WriteListFile is checked for its
 * line format, for replacing a symbolic link instead of following it, and for the error it raises
 * when a folder stands at the list's path.
 */
#include "archive/archiver/list_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

TEST(ListFile, OnlyUtf8TextOnOneLineCanBeListed) {
  const struct {
    const char* path;
    bool listable;
  } cases[] = {
      {"/srv/in/1_2_0123.exp", true},
      {"/srv/in/a b; '$(x)\".exp", true},
      {"/srv/in/x*?.exp", true},
      {"/srv/\xD0\x92\xD1\x85\xD0\xBE\xD0\xB4/\xD0\x96.exp", true},  // Cyrillic
      {"/srv/in/\xE2\x82\xAC.exp", true},                            // euro sign
      {"/srv/in/\xF0\x9F\x98\x80.exp", true},                        // beyond the BMP
      {"/srv/in/\xF4\x8F\xBF\xBF.exp", true},                        // U+10FFFF
      {"/srv/in/line\nbreak.exp", false},
      {"/srv/in/return\rhere.exp", false},
      {"/srv/in/latin1-\xE9t\xE9.exp", false},
      {"/srv/in/\xFF.exp", false},
      {"/srv/in/\x80.exp", false},                  // continuation without a lead
      {"/srv/in/\xD0.exp", false},                  // cut short
      {"/srv/in/\xE2\x82", false},                  // cut short at the end
      {"/srv/in/\xC0\xAF.exp", false},              // overlong '/'
      {"/srv/in/\xE0\x80\xAF.exp", false},          // overlong in three bytes
      {"/srv/in/\xED\xA0\x80.exp", false},          // surrogate
      {"/srv/in/\xF4\x90\x80\x80.exp", false},      // beyond U+10FFFF
      {"/srv/in/\xF8\x88\x80\x80\x80.exp", false},  // five bytes
  };
  // Each failure message shows the case through PrintablePath, so a line break or malformed byte
  // in the path cannot garble the test output.
  for (const auto& c : cases)
    EXPECT_EQ(IsListablePath(c.path), c.listable) << PrintablePath(c.path);
}

TEST(ListFile, PrintablePathEscapesWhatTheLogCannotShow) {
  EXPECT_EQ(PrintablePath("/srv/in/\xD0\x96 x.exp"), "/srv/in/\xD0\x96 x.exp");
  EXPECT_EQ(PrintablePath("/srv/in/line\nbreak\r\t.exp"), "/srv/in/line\\x0Abreak\\x0D\\x09.exp");
  EXPECT_EQ(PrintablePath("/srv/in/\xE9t\xE9\x7F.exp"), "/srv/in/\\xE9t\\xE9\\x7F.exp");
  // The backslash itself becomes \x5C, so a literal backslash followed by x0A cannot be mistaken
  // for an escaped line feed.
  EXPECT_EQ(PrintablePath("a\\x0A"), "a\\x5Cx0A");
  EXPECT_EQ(PrintablePath("\xE2\x82"), "\\xE2\\x82");
}

TEST(ListFile, WritesOnePathALineAndReplacesALinkInsteadOfFollowingIt) {
  TTestFolder folder;
  const std::string victim = folder / "victim";
  WriteWholeFile(victim, "precious");
  const std::string list = folder / "2024-06-01.lst";
  // Before the write, the list name is a symbolic link to victim. The write must leave victim's
  // text as it was and put a regular file at the link's name.
  ASSERT_EQ(symlink(victim.c_str(), list.c_str()), 0);

  WriteListFile(list, {"/srv/in/a.exp", "/srv/in/b c.sig"});

  EXPECT_EQ(ReadWholeFile(victim), "precious");
  struct stat info;
  // Uses lstat rather than stat, so the check sees the entry at the list's name and not the target
  // of a link.
  ASSERT_EQ(lstat(list.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(ReadWholeFile(list), "/srv/in/a.exp\n/srv/in/b c.sig\n");
}

TEST(ListFile, AListThatCannotBeWrittenIsNamed) {
  TTestFolder folder;
  const std::string list = folder / "2024-06-01.lst";
  // Creating a folder inside the list's path leaves a directory where the list file should go, so
  // writing the list fails.
  ForceDirectories(JoinPath(list, "inside"));  // a folder in its place
  try {
    WriteListFile(list, {"/srv/in/a.exp"});
    FAIL();
  } catch (const EOSError& error) {
    // The error must carry the list path both through Path() and inside its message text.
    EXPECT_EQ(error.Path(), list);
    EXPECT_NE(std::string(error.what()).find(list), std::string::npos);
  }
}

}  // namespace
}  // namespace Quillomar
