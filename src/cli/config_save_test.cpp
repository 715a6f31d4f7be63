// How `config` saves behave when the surroundings are hostile or broken:
// another machine secret, links, FIFOs, other owners, a full disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_test_support.h"
#include "platform/exception.h"
#include "platform/paths.h"

namespace Quillomar::Cli {
namespace {

// Holds one value for each of the three secret attributes, which the tests look for both in clear
// and sealed.
const char* kWithSecrets = R"(<?xml version="1.0"?>
<AppConfig>
  <Profiles>
    <Profile ProfileName="Branch 7">
      <Database SID="sqlite:/srv/b7.db" User="repl" Password="s3cret"/>
      <Replication Role="CLIENT" ExchangeKey="PRIVATEKEYTEXT">
        <HomeDir EmitentID="7" FilialID="2" Path="/srv/b7"/>
      </Replication>
      <FTPSites>
        <FTPSite Host="ftp1" Password="ftp-pass" Passive="true" UseTLS="false" UseClientCert="false"/>
      </FTPSites>
    </Profile>
  </Profiles>
</AppConfig>
)";

std::string SecretEnvironment(const std::string& secretFile) {
  // Builds the variable assignment that points the tool at a machine secret file. The path is
  // single-quoted because the line goes through a shell.
  return "QUILLOMAR_MACHINE_SECRET='" + secretFile + "'";
}

// The text of one attribute of the first element with that name.
std::string Attribute(const std::string& xml, const std::string& element, const std::string& name) {
  // The search starts at the first <element followed by a space, so an attribute of the same name
  // on an earlier element is skipped. When element is absent, the first find gives npos, and
  // searching from npos finds nothing.
  size_t at = xml.find(" " + name + "=\"", xml.find("<" + element + " "));
  if (at == std::string::npos) return {};
  // Skips the leading space, the name, the equals sign and the opening quote. For Password that is
  // 8 + 3 = 11 characters.
  at += name.size() + 3;
  // When no closing quote follows, substr takes the rest of the text.
  return xml.substr(at, xml.find('"', at) - at);
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct TStat {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

TStat LinkStat(const std::string& path) {
  // Value-initialized so that a failed lstat yields zeros. EXPECT_EQ records the failure without
  // stopping the test.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return {info.st_mode, info.st_uid, info.st_gid};
}

class ConfigSaveTest : public ::testing::Test {
 protected:
  TTestFolder folder_;
  // file_ and ownersSecret_ are declared after folder_, so they are initialized after it and can
  // use its operator/.
  std::string file_ = folder_ / "q.xml";
  // This file does not exist at first; the first run that names it creates it, and later cases
  // spoil it.
  std::string ownersSecret_ = folder_ / "owners-secret";
};

TEST_F(ConfigSaveTest, SecretsProtectedUnderAnotherSecretSurviveEverySave) {
  WriteWholeFile(file_, kWithSecrets);
  ASSERT_EQ(RunCli("config resave --config " + file_, SecretEnvironment(ownersSecret_)).exitCode,
            0);
  std::string sealed = ReadWholeFile(file_);
  const std::pair<const char*, const char*> secrets[] = {
      {"Database", "Password"}, {"Replication", "ExchangeKey"}, {"FTPSite", "Password"}};
  for (const auto& [element, name] : secrets)
    ASSERT_GT(Attribute(sealed, element, name).size(), 64u) << element << " " << name;

  // Another user, sudo or another state folder: another secret file.
  std::string otherSecret = SecretEnvironment(folder_ / "other-secret");
  TCommandResult shown = RunCli("config show --config " + file_, otherSecret);
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  auto profile = nlohmann::json::parse(shown.out)["Profiles"][0];
  // Under another secret the values cannot be opened, yet show still succeeds and marks each of
  // them.
  const char* elsewhere = "(protected on another machine or by another user)";
  EXPECT_EQ(profile["Database"]["Password"], elsewhere);
  EXPECT_EQ(profile["Replication"]["ExchangeKey"], elsewhere);
  EXPECT_EQ(profile["FTPSites"][0]["Password"], elsewhere);

  TCommandResult resaved = RunCli("config resave --config " + file_, otherSecret);
  ASSERT_EQ(resaved.exitCode, 0) << resaved.err;
  TCommandResult added = RunCli(
      "config add-profile --config " + file_ + " --profile Second --role SERVER", otherSecret);
  ASSERT_EQ(added.exitCode, 0) << added.err;
  std::string after = ReadWholeFile(file_);
  EXPECT_NE(after.find("ProfileName=\"Second\""), std::string::npos);
  // After a resave and an add-profile under the foreign secret, each sealed value must stay byte
  // for byte as it was, neither dropped nor resealed.
  for (const auto& [element, name] : secrets)
    EXPECT_EQ(Attribute(after, element, name), Attribute(sealed, element, name))
        << element << " " << name;

  // The owner still opens every one of them.
  TCommandResult owners = RunCli("config show --config " + file_, SecretEnvironment(ownersSecret_));
  ASSERT_EQ(owners.exitCode, 0) << owners.err;
  profile = nlohmann::json::parse(owners.out)["Profiles"][0];
  EXPECT_EQ(profile["Database"]["Password"], "(set)");
  EXPECT_EQ(profile["Replication"]["ExchangeKey"], "(set)");
  EXPECT_EQ(profile["FTPSites"][0]["Password"], "(set)");
}

struct TSecretFileCase {
  const char* what;
  bool needsRoot;
  // Spoils the secret file; returns the variable's value to run with.
  std::string (*spoil)(const std::string& secretFile, const std::string& folder);
  const char* message;
};

void PrintTo(const TSecretFileCase& c, std::ostream* out) {
  *out << c.what;
}

class ConfigSecretFileTest : public ConfigSaveTest,
                             public ::testing::WithParamInterface<TSecretFileCase> {};

TEST_P(ConfigSecretFileTest, StopsLoadAndSaveNamingTheProblem) {
  // Skipped unless the tests run as root, since only root can give the file to another account.
  if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "chown to another user needs root";
  WriteWholeFile(file_, kWithSecrets);
  ASSERT_EQ(RunCli("config resave --config " + file_, SecretEnvironment(ownersSecret_)).exitCode,
            0);
  std::string content = ReadWholeFile(file_);
  // The first resave left both a configuration and a backup, and both must survive the failing
  // commands unchanged.
  std::string backup = ReadWholeFile(file_ + ".bak");
  std::string secret = GetParam().spoil(ownersSecret_, folder_.Path());
  for (const char* command : {"config show", "config resave"}) {
    // A command blocked on a FIFO is ended, and fails the test.
    TCommandResult result = RunCli(std::string(command) + " --config " + file_,
                                   SecretEnvironment(secret) + " timeout 20");
    // Exit code 1, rather than the 124 that timeout gives, shows the tool refused the spoiled
    // secret on its own.
    EXPECT_EQ(result.exitCode, 1) << command;
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos)
        << command << ": " << result.err;
    EXPECT_NE(result.err.find(file_), std::string::npos) << result.err;
  }
  EXPECT_EQ(ReadWholeFile(file_), content);
  EXPECT_EQ(ReadWholeFile(file_ + ".bak"), backup);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigSecretFileTest,
    ::testing::Values(
        TSecretFileCase{
            "relative path", false,
            [](const std::string&, const std::string&) { return std::string("owners-secret"); },
            "QUILLOMAR_MACHINE_SECRET must name the machine secret file by an absolute "
            "path, not \"owners-secret\""},
        TSecretFileCase{"readable by the group", false,
                        [](const std::string& secret, const std::string&) {
                          ::chmod(secret.c_str(), 0640);
                          return secret;
                        },
                        "is open to other users (mode 0640); make it readable by its owner only"},
        TSecretFileCase{"owned by another user", true,
                        [](const std::string& secret, const std::string&) {
                          // A failed chown adds a failure but still returns the path, so the
                          // commands still run and report their own outcome.
                          if (::chown(secret.c_str(), 65534, 65534) != 0)
                            ADD_FAILURE() << "cannot chown " << secret;
                          return secret;
                        },
                        "belongs to another user (uid 65534)"},
        TSecretFileCase{"a FIFO", false,
                        [](const std::string&, const std::string& folder) {
                          std::string fifo = folder + "/secret-fifo";
                          ::mkfifo(fifo.c_str(), 0600);
                          return fifo;
                        },
                        "it is not a regular file"}));

TEST_F(ConfigSaveTest, BackupNeverFollowsALink) {
  // Another account that can write the folder plants a link as the backup:
  // to a file of its own, to receive the configuration, or to any file, to
  // have it overwritten.
  std::string victim = folder_ / "victim";
  WriteWholeFile(victim, "victim's own content\n", 0644);
  std::string planted = folder_ / "planted";
  // victim exists, so the first link points at a real file. planted does not exist, so the second
  // link dangles, and writing through it would create that file.
  for (const std::string& target : {victim, planted}) {
    WriteWholeFile(file_, kWithSecrets);
    std::filesystem::remove(file_ + ".bak");
    // The old backup is removed first, because create_symlink fails when the path already exists.
    std::filesystem::create_symlink(target, file_ + ".bak");
    std::string previous = ReadWholeFile(file_);
    TCommandResult resaved = RunCli("config resave --config " + file_);
    ASSERT_EQ(resaved.exitCode, 0) << resaved.err;
    EXPECT_EQ(ReadWholeFile(victim), "victim's own content\n");
    EXPECT_FALSE(std::filesystem::exists(planted));
    TStat backup = LinkStat(file_ + ".bak");
    // The link itself must be replaced by a regular owner-only file that holds the configuration
    // with its secrets sealed.
    EXPECT_TRUE(S_ISREG(backup.mode)) << target;
    EXPECT_EQ(backup.mode & 0777, 0600u);
    EXPECT_EQ(ReadWholeFile(file_ + ".bak").find("s3cret"), std::string::npos);
  }
}

TEST_F(ConfigSaveTest, ConfigurationThatIsALinkIsWrittenAtItsTarget) {
  std::string real = folder_ / "real/quillomar.xml";
  ForceDirectories(folder_ / "real");
  ASSERT_EQ(RunCli("config init --config " + real + " --profile First --role CLIENT").exitCode, 0);
  std::string first = ReadWholeFile(real);
  // file_ becomes a link to the real configuration in a subfolder.
  std::filesystem::create_symlink(real, file_);

  TCommandResult added =
      RunCli("config add-profile --config " + file_ + " --profile Second --role SERVER");
  ASSERT_EQ(added.exitCode, 0) << added.err;
  EXPECT_TRUE(S_ISLNK(LinkStat(file_).mode));
  EXPECT_EQ(std::filesystem::read_symlink(file_), real);
  std::string now = ReadWholeFile(real);
  EXPECT_NE(now.find("ProfileName=\"First\""), std::string::npos) << now;
  EXPECT_NE(now.find("ProfileName=\"Second\""), std::string::npos) << now;
  // The backup is made beside the target, holding the target's text from before the change; no
  // backup appears beside the link.
  EXPECT_EQ(ReadWholeFile(real + ".bak"), first);
  EXPECT_FALSE(std::filesystem::exists(file_ + ".bak"));

  // A link to nothing is not a configuration to create either.
  std::string dangling = folder_ / "dangling.xml";
  std::filesystem::create_symlink(folder_ / "nowhere/q.xml", dangling);
  TCommandResult init = RunCli("config init --config " + dangling + " --profile X --role CLIENT");
  EXPECT_EQ(init.exitCode, 1);
  EXPECT_NE(init.err.find("already exists"), std::string::npos) << init.err;
  EXPECT_FALSE(std::filesystem::exists(folder_ / "nowhere"));
}

TEST_F(ConfigSaveTest, FifoAsTheConfigurationFailsAtOnce) {
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  for (const char* command :
       {"config show", "config resave", "config add-profile --profile P --role CLIENT"}) {
    // The timeout ends any command that blocks while opening the FIFO, so exit code 1 means the
    // tool refused the FIFO by itself.
    TCommandResult result = RunCli(std::string(command) + " --config " + file_, "timeout 20");
    EXPECT_EQ(result.exitCode, 1) << command;
    EXPECT_NE(result.err.find(file_), std::string::npos) << command << ": " << result.err;
    EXPECT_NE(result.err.find("it is not a regular file"), std::string::npos) << result.err;
  }
  // Init refuses the FIFO as an existing path, through its lstat check, rather than by its file
  // type.
  TCommandResult init = RunCli("config init --config " + file_ + " --profile P --role CLIENT");
  EXPECT_EQ(init.exitCode, 1);
  EXPECT_NE(init.err.find("already exists"), std::string::npos) << init.err;
  EXPECT_TRUE(S_ISFIFO(LinkStat(file_).mode));
  // Only the FIFO is left: no backup, temporary file or other file was made.
  EXPECT_EQ(Names(folder_.Path()), std::vector<std::string>{"q.xml"});
}

TEST_F(ConfigSaveTest, BackupIsOwnerOnlyWhateverTheModes) {
  for (mode_t mode : {0644, 0666, 0640}) {
    WriteWholeFile(file_ + ".bak", "older backup", 0644);
    ::chmod((file_ + ".bak").c_str(), 0644);
    WriteWholeFile(file_, kWithSecrets, mode);
    ::chmod(file_.c_str(), mode);
    ASSERT_EQ(RunCli("config resave --config " + file_).exitCode, 0);
    EXPECT_EQ(LinkStat(file_).mode & 0777, 0600u) << mode;
    EXPECT_EQ(LinkStat(file_ + ".bak").mode & 0777, 0600u) << mode;
  }
}

TEST_F(ConfigSaveTest, RootSaveKeepsTheAccountOfTheFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of another account need root to make";
  // A save run by root must not hand the files to root. Afterwards both must belong to the
  // configuration's account, with mode 0600.
  WriteWholeFile(file_, kWithSecrets, 0600);
  ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
  // A backup planted by a third account is given to the configuration's account.
  WriteWholeFile(file_ + ".bak", "planted", 0600);
  ASSERT_EQ(::chown((file_ + ".bak").c_str(), 65533, 65533), 0);
  for (const char* command :
       {"config resave", "config add-profile --profile Second --role CLIENT"}) {
    TCommandResult result = RunCli(std::string(command) + " --config " + file_);
    ASSERT_EQ(result.exitCode, 0) << command << ": " << result.err;
    for (const std::string& path : {file_, file_ + ".bak"}) {
      TStat info = LinkStat(path);
      EXPECT_EQ(info.uid, 65534u) << command << " " << path;
      EXPECT_EQ(info.gid, 65534u) << command << " " << path;
      EXPECT_EQ(info.mode & 0777, 0600u) << command << " " << path;
    }
  }
}

// Runs the tool in a child whose files may not grow past `limit` bytes, as on
// a full disk; the child keeps the default action of SIGXFSZ.
TCommandResult RunCliWithFileLimit(const std::vector<std::string>& arguments, rlim_t limit) {
  // Stderr goes to a file in a separate temporary folder, so the configuration folder, whose names
  // are checked, gets no extra file.
  TTestFolder errors;
  std::string errFile = errors / "stderr";
  pid_t child = ::fork();
  if (child == 0) {
    // Between fork and execv the child only redirects its output and sets the limit. _exit(127)
    // reports a failed execv.
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, 2);
    int nothing = ::open("/dev/null", O_WRONLY);
    ::dup2(nothing, 1);
    ::signal(SIGXFSZ, SIG_DFL);
    // The soft and hard limits are both set, so the tool cannot raise the soft limit again.
    struct rlimit small = {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::vector<char*> argv{const_cast<char*>(QUILLOMAR_CLI)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(QUILLOMAR_CLI, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  TCommandResult result;
  // A killed child is reported as 128 plus the signal number, as a shell reports it, so a death by
  // SIGXFSZ cannot pass for exit code 1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.err = ReadWholeFile(errFile);
  return result;
}

TEST_F(ConfigSaveTest, FullDiskLeavesConfigurationBackupAndFolderAsTheyWere) {
  constexpr rlim_t kLimit = 2000;
  // This name alone is 3000 bytes, more than the 2000-byte limit, so any file holding it cannot be
  // written.
  std::string longName(3000, 'n');
  // In the first case the configuration already holds the long name, so copying it to the backup
  // fails. In the second the file starts small, and adding the long-named profile makes it too
  // big.
  const struct {
    const char* what;
    std::string initialName;
    std::vector<std::string> command;
    std::string failingFile;
  } cases[] = {
      {"the backup does not fit",
       longName,
       {"config", "resave", "--config", file_},
       file_ + ".bak"},
      {"the configuration does not fit",
       "short",
       {"config", "add-profile", "--config", file_, "--profile", longName, "--role", "CLIENT"},
       file_},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file_);
    // Init runs without the limit, so the long-named configuration can be made before the limited
    // run.
    ASSERT_EQ(
        RunCli("config init --config " + file_ + " --profile " + c.initialName + " --role CLIENT")
            .exitCode,
        0);
    WriteWholeFile(file_ + ".bak", "the old backup\n", 0600);
    std::string content = ReadWholeFile(file_);
    std::string backup = ReadWholeFile(file_ + ".bak");

    TCommandResult result = RunCliWithFileLimit(c.command, kLimit);
    EXPECT_EQ(result.exitCode, 1) << c.what << ": " << result.err;
    EXPECT_NE(result.err.find("Cannot write file \"" + c.failingFile + "\""), std::string::npos)
        << c.what << ": " << result.err;
    EXPECT_NE(result.err.find(SystemErrorText(EFBIG)), std::string::npos) << result.err;
    EXPECT_EQ(ReadWholeFile(file_), content) << c.what;
    // When the configuration itself fails, only it is required to be as it was; the backup may
    // already have been rewritten.
    if (c.failingFile != file_) {
      EXPECT_EQ(ReadWholeFile(file_ + ".bak"), backup) << c.what;
    }
    // No temporary file is left behind.
    EXPECT_EQ(Names(folder_.Path()), (std::vector<std::string>{"q.xml", "q.xml.bak"})) << c.what;
  }
}

TEST_F(ConfigSaveTest, TheToolUsesTheTestsOwnMachineSecret) {
  // The test run must set the variable to the build's own test secret, so that no run of the tool
  // here uses a user's real secret.
  ASSERT_NE(std::getenv("QUILLOMAR_MACHINE_SECRET"), nullptr);
  EXPECT_STREQ(std::getenv("QUILLOMAR_MACHINE_SECRET"), QM_TEST_MACHINE_SECRET);
  EXPECT_NE(std::string(QM_TEST_MACHINE_SECRET).find("/test-state/quillomar_cli_tests/"),
            std::string::npos);
  WriteWholeFile(file_, kWithSecrets);
  std::string home = folder_ / "home";
  ForceDirectories(home);
  TCommandResult resaved =
      RunCli("config resave --config " + file_, "HOME='" + home + "' XDG_STATE_HOME=");
  ASSERT_EQ(resaved.exitCode, 0) << resaved.err;
  // The secret file named by the inherited variable is the one the tool used.
  EXPECT_TRUE(FileExists(QM_TEST_MACHINE_SECRET));
  EXPECT_TRUE(std::filesystem::is_empty(home));
}

}  // namespace
}  // namespace Quillomar::Cli
