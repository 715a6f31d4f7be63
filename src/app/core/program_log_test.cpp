/*
 * Tests TProgramLog with its own handler in a fresh temporary folder. They check that construction
 * makes the folder and starts the flush, and that both unwinding through an exception and an
 * orderly Close write the buffered entries. They also check that a folder blocked by a regular
 * file raises an error naming it, and where the default log folder lies.
 */
#include "app/core/program_log.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/date_time.h"
#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

TEST(ProgramLogTest, StartsTheLogAndFlushesItWhenAnExceptionEndsTheRun) {
  TTestFolder folder;
  TLogHandler handler;
  const std::string directory = folder / "program/logs";
  try {
    TProgramLog log(handler, directory);
    EXPECT_TRUE(DirectoryExists(directory));
    // The handler reports its directory with a trailing separator, so the expected value gains
    // one.
    EXPECT_EQ(handler.LogDirectory(), directory + "/");
    EXPECT_TRUE(log.PeriodicFlush().Running());
    // Buffered: the periodic flush is two seconds away.
    handler.WriteEntry(EncodeDate(2024, 5, 1), "last words\n");
    throw Exception("the job failed");
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "the job failed");
  }
  // The log object was destroyed while the exception unwound, so its destructor's Close has
  // already flushed the entry to its dated file.
  EXPECT_EQ(handler.BufferedCount(), 0u);
  EXPECT_EQ(ReadWholeFile(handler.FileNameFor(2024, 5, 1)), "last words\n");
}

TEST(ProgramLogTest, AnOrderlyCloseStopsTheFlushAndWritesTheRest) {
  TTestFolder folder;
  TLogHandler handler;
  TProgramLog log(handler, folder.Path());
  handler.WriteEntry(EncodeDate(2024, 5, 1), "entry\n");
  log.Close();
  EXPECT_FALSE(log.PeriodicFlush().Running());
  EXPECT_EQ(ReadWholeFile(handler.FileNameFor(2024, 5, 1)), "entry\n");
}

TEST(ProgramLogTest, AFolderThatCannotBeMadeIsNamed) {
  TTestFolder folder;
  WriteWholeFile(folder / "file", "");
  TLogHandler handler;
  try {
    TProgramLog log(handler, folder / "file/logs");
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_NE(std::string(error.what()).find(folder / "file"), std::string::npos) << error.what();
  }
}

TEST(ProgramLogTest, TheLogFolderIsBesideTheProgram) {
  EXPECT_EQ(ProgramLogDirectory(), JoinPath(ProgramFolder(), "logs"));
}

}  // namespace
}  // namespace Quillomar
