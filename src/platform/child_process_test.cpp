/*
 * Tests TChildProcess by running /bin/sh in a fresh temporary folder for each test. It covers exit
 * codes and deaths by signal, the working folder, and arguments passed without any shell reading
 * them. It also checks that output is discarded, that waits time out and Close kills the process,
 * that start failures name the program, and that PATH lookup works.
 */
#include "platform/child_process.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/exception.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace Quillomar {
namespace {

class ChildProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qm-process-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Waits in steps of 100 ms until the process ends, so a script that never ends hangs the test.
  int Run(const std::vector<std::string>& arguments) {
    TChildProcess process = TChildProcess::Start("/bin/sh", arguments, folder_);
    while (!process.WaitFor(100)) {
    }
    return process.ExitCode();
  }

  std::string folder_;
};

TEST_F(ChildProcessTest, ExitCodesComeBack) {
  EXPECT_EQ(Run({"sh", "-c", "exit 0"}), 0);
  EXPECT_EQ(Run({"sh", "-c", "exit 1"}), 1);
  EXPECT_EQ(Run({"sh", "-c", "exit 201"}), 201);
  // The shell kills itself with signal 9, which must come back as 128 + 9.
  EXPECT_EQ(Run({"sh", "-c", "kill -9 $$"}), 128 + 9);
}

TEST_F(ChildProcessTest, RunsInTheGivenFolderWithArgumentsUntouched) {
  const std::string hostile = "a b; touch injected '$(x)\"";
  // The hostile text arrives as $1, so printf writes it verbatim. If a shell had parsed it, "touch
  // injected" would have created the file checked below.
  EXPECT_EQ(Run({"sh", "-c", "pwd > where; printf %s \"$1\" > argument", "sh", hostile}), 0);
  EXPECT_EQ(ReadWholeFile(JoinPath(folder_, "where")), folder_ + "\n");
  EXPECT_EQ(ReadWholeFile(JoinPath(folder_, "argument")), hostile);
  EXPECT_FALSE(FileExists(JoinPath(folder_, "injected")));
}

TEST_F(ChildProcessTest, OutputIsDiscarded) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(Run({"sh", "-c", "echo noise; echo more noise >&2"}), 0);
  // Only stdout can be captured here; stderr goes to /dev/null through the same redirection.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ChildProcessTest, WaitTimesOutAndClosingEndsTheProcess) {
  TChildProcess process = TChildProcess::Start("/bin/sh", {"sh", "-c", "sleep 30"}, folder_);
  EXPECT_FALSE(process.WaitFor(10));
  EXPECT_TRUE(process.Running());
  EXPECT_THROW(process.ExitCode(), Exception);
  auto start = std::chrono::steady_clock::now();
  process.Close();
  EXPECT_FALSE(process.Running());
  // Close sends SIGKILL, so it must return long before the 30-second sleep would end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ChildProcessTest, AProgramThatCannotStartIsNamed) {
  const std::string missing = JoinPath(folder_, "no-such-program");
  try {
    TChildProcess::Start(missing, {missing}, folder_);
    FAIL();
  } catch (const EOSError& error) {
    EXPECT_EQ(error.Path(), missing);
    EXPECT_EQ(error.ErrorCode(), ENOENT);
  }
  // A missing working folder also fails the start with EOSError.
  EXPECT_THROW(TChildProcess::Start("/bin/sh", {"sh"}, JoinPath(folder_, "no-such-folder")),
               EOSError);
}

TEST_F(ChildProcessTest, FindsProgramsOnPath) {
  EXPECT_TRUE(IsExecutableFile(FindProgramOnPath("sh")));
  EXPECT_EQ(FindProgramOnPath("quillomar-no-such-program"), "");
  WriteWholeFile(JoinPath(folder_, "plain"), "");
  EXPECT_FALSE(IsExecutableFile(JoinPath(folder_, "plain")));
  // Neither a file without execute permission nor a folder counts as an executable file.
  EXPECT_FALSE(IsExecutableFile(folder_));
}

}  // namespace
}  // namespace Quillomar
