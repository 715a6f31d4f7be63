/*
 * Runs the built tool's capture-script subcommand as a separate process and checks its stdout,
 * stderr and exit code. When QM_DEPLOY_META is defined, the script for each dialect must equal the
 * committed SQL file byte for byte, whether the meta file is given directly or through a saved
 * profile. The failure cases always run. Each of them must exit nonzero, print nothing on stdout
 * and name its problem on stderr.
 */
#include <gtest/gtest.h>

#include "cli/cli_test_support.h"
#include "persist/config_file.h"

namespace Quillomar::Cli {
namespace {

// Wraps a path in single quotes so that the shell RunCli goes through keeps it as one argument,
// even when it holds spaces.
std::string Q(const std::string& text) {
  return "'" + text + "'";
}

#ifdef QM_DEPLOY_META
// The committed capture SQL of the reference deployment is what the command
// makes from its meta configuration today.
TEST(CaptureScriptCommand, RegeneratingTheReferenceCaptureGivesTheCommittedText) {
  for (const char* dialect : {"sqlite", "postgresql"}) {
    TCommandResult run =
        RunCli("capture-script --meta " + Q(QM_DEPLOY_META) + " --dialect " + dialect);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              ReadWholeFile(std::string(QM_SOURCE_DIR "/deploy/sql/capture-") + dialect + ".sql"))
        << "regenerate deploy/sql/capture-" << dialect << ".sql with quillomar capture-script";
  }
}

// With neither --meta nor --dialect on the command line, both must come from the profile. The
// expected output is the postgresql script, which matches the scheme of the SID.
TEST(CaptureScriptCommand, TheProfileGivesTheMetaFileAndTheDialect) {
  TTestFolder folder;
  TAppConfig config;
  TProfile& profile = config.Profiles.Add();
  profile.ProfileName = "branch";
  profile.Replication.MetaFile = QM_DEPLOY_META;
  profile.Database.SID = "postgresql://localhost/branch";
  SaveConfiguration(config, folder.File("quillomar.xml"));
  TCommandResult run =
      RunCli("capture-script --config " + Q(folder.File("quillomar.xml")) + " --profile branch");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, ReadWholeFile(QM_SOURCE_DIR "/deploy/sql/capture-postgresql.sql"));
}
#endif

// The last case pairs the unsigned file with an unknown dialect and still expects the dialect
// message, so the dialect has to be rejected before the meta file's signature is checked.
TEST(CaptureScriptCommand, AMissingOrUnsignedMetaFilePrintsNothing) {
  TTestFolder folder;
  WriteWholeFile(folder.File("plain.met"), "<MetaConfig Version=\"1\"/>\n");
  TAppConfig config;
  config.Profiles.Add().ProfileName = "bare";
  SaveConfiguration(config, folder.File("quillomar.xml"));
  struct TCase {
    std::string Arguments;
    std::string Message;
  } cases[] = {
      {"", "Give --meta, or --profile of a profile that names a meta file"},
      {"--config " + Q(folder.File("quillomar.xml")) + " --profile bare",
       "The profile \"bare\" names no meta configuration file (MetaFile)"},
      {"--config " + Q(folder.File("quillomar.xml")) + " --profile other",
       "The configuration \"" + folder.File("quillomar.xml") + "\" has no profile named \"other\""},
      {"--meta " + Q(folder.File("none.met")),
       "The meta configuration file \"" + folder.File("none.met") + "\" does not exist"},
      {"--meta " + Q(folder.File("plain.met")), "signature"},
      {"--meta " + Q(folder.File("plain.met")) + " --dialect oracle",
       "Unknown SQL dialect \"oracle\"; use \"sqlite\" or \"postgresql\""},
  };
  // Stdout must stay empty on every failure, so no partial script reaches whatever the output is
  // redirected to.
  for (const TCase& c : cases) {
    TCommandResult run = RunCli("capture-script " + c.Arguments);
    EXPECT_NE(run.exitCode, 0) << c.Arguments;
    EXPECT_EQ(run.out, "") << c.Arguments;
    EXPECT_NE(run.err.find(c.Message), std::string::npos) << c.Arguments << ": " << run.err;
  }
}

}  // namespace
}  // namespace Quillomar::Cli
