// The key, sign, verify and meta commands, run as the installed tool is run,
// against key text and signatures of the openssl command line.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "cli/cli_test_support.h"
#include "platform/files.h"

namespace Quillomar {
namespace {

// ExitCode stays -1 when the shell could not be started or the process did not exit normally.
struct TRun {
  int ExitCode = -1;
  std::string Output;
};

// Runs the command through the shell with stderr merged into stdout. It reads the output in
// 4096-byte chunks until end of file, then decodes pclose's status so that only a normal exit
// yields its code.
TRun Shell(const std::string& command) {
  TRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer;
  size_t got;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    run.Output.append(buffer.data(), got);
  int status = ::pclose(pipe);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The text must not itself contain a single quote, which would end the shell quoting early.
std::string Q(const std::string& text) {
  return "'" + text + "'";
}

// QUILLOMAR_CLI, the path of the built tool, comes from the build. The arguments are appended
// unquoted, so callers quote each path with Q.
std::string Cli(const std::string& arguments) {
  return std::string(QUILLOMAR_CLI) + " " + arguments;
}

// The JSON report in the output (a warning line may come before it, an error
// line after it).
nlohmann::json Report(const std::string& output) {
  // The parse spans from the first '{' to the last "}\n". With no '{' it starts at 0, and with no
  // "}\n" it runs to the end, so output without a report fails in the JSON parser. For example,
  // "warning\n{...}\nerror\n" yields only the braces.
  size_t start = output.find('{');
  size_t end = output.rfind("}\n");
  if (start == std::string::npos) start = 0;
  return nlohmann::json::parse(
      output.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
}

// Built by joining string literals with the source directory macro; the meta tests sign with this
// key so that the built-in authority key accepts the result.
const std::string kTestAuthorityKey = QM_SOURCE_DIR "/src/crypto/keys/test-authority.key";

class SigningCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the string's own buffer is passed writable. A null
    // result stops the test before anything uses the folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-cli-sign-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // The tool's machine secret stays inside the scratch folder.
    if (const char* old = std::getenv("QUILLOMAR_MACHINE_SECRET")) oldSecret_ = old;
    ::setenv("QUILLOMAR_MACHINE_SECRET", (folder_ + "/machine-secret").c_str(), 1);
    // Three fixture files. The .exp file is 100000 bytes, so the signed set mixes a large file
    // with two small XML ones.
    WriteWholeFile(At("7_1_x.req"), "<Request/>\n");
    WriteWholeFile(At("7_1_x.met"), "<MetaConfig/>\n");
    WriteWholeFile(At("7_1_x.exp"), std::string(100000, 'e'));
  }
  void TearDown() override {
    // Restores the variable as it was, or unsets it, so one test's scratch secret does not reach
    // the next.
    if (oldSecret_)
      ::setenv("QUILLOMAR_MACHINE_SECRET", oldSecret_->c_str(), 1);
    else
      ::unsetenv("QUILLOMAR_MACHINE_SECRET");
    // The error_code form of remove_all keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string At(const std::string& name) const { return folder_ + "/" + name; }

  // The failure is recorded with EXPECT, so the test goes on. The message carries the command and
  // its whole output.
  TRun MustRun(const std::string& command) {
    TRun run = Shell(command);
    EXPECT_EQ(run.ExitCode, 0) << command << "\n" << run.Output;
    return run;
  }

  std::string folder_;
  std::optional<std::string> oldSecret_;
};

// The key is created with mode 0600. A second generate without --force exits 1, names --force and
// leaves the key byte for byte unchanged. With --force it writes a new key.
TEST_F(SigningCommands, GeneratedKeyIsOwnerOnlyAndNeverOverwrittenSilently) {
  MustRun(Cli("key generate --out " + Q(At("site.key"))));
  struct stat info {};
  ASSERT_EQ(::stat(At("site.key").c_str(), &info), 0);
  // The 0777 mask keeps only the permission bits, so the file-type bits do not affect the
  // comparison.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::string key = ReadWholeFile(At("site.key"));

  TRun again = Shell(Cli("key generate --out " + Q(At("site.key"))));
  EXPECT_EQ(again.ExitCode, 1);
  EXPECT_NE(again.Output.find("--force"), std::string::npos) << again.Output;
  EXPECT_EQ(ReadWholeFile(At("site.key")), key);
  MustRun(Cli("key generate --force --out " + Q(At("site.key"))));
  EXPECT_NE(ReadWholeFile(At("site.key")), key);

  // The public key text is a blob the openssl command line reads.
  MustRun(Cli("key public --in " + Q(At("site.key")) + " --out " + Q(At("site.pub"))));
  // The public key text is Base64 of a key blob. Once decoded, openssl reads it with -inform
  // MSBLOB, and "2048 bit" in its text confirms the key size.
  MustRun("openssl base64 -d -in " + Q(At("site.pub")) + " -out " + Q(At("site.blob")));
  TRun modulus =
      MustRun("openssl rsa -pubin -inform MSBLOB -in " + Q(At("site.blob")) + " -noout -text");
  EXPECT_NE(modulus.Output.find("2048 bit"), std::string::npos) << modulus.Output;
}

// openssl makes the key, which is converted to MSBLOB and Base64 so the tool reads it. The tool
// signs three files with it and verifies them. openssl then checks each stored signature with the
// matching PEM public key.
TEST_F(SigningCommands, OpensslKeySignsAndOurVerifyAndOpensslAgree) {
  MustRun("openssl genrsa -out " + Q(At("key.pem")) + " 2048");
  MustRun("openssl rsa -in " + Q(At("key.pem")) + " -outform MSBLOB -out " + Q(At("key.blob")));
  MustRun("openssl rsa -in " + Q(At("key.pem")) + " -pubout -out " + Q(At("pub.pem")));
  // Key text as openssl's Base64 writes it: other line lengths, same key.
  MustRun("openssl base64 -in " + Q(At("key.blob")) + " -out " + Q(At("site.key")));
  MustRun(Cli("key public --in " + Q(At("site.key")) + " --out " + Q(At("site.pub"))));

  std::string files = Q(At("7_1_x.req")) + " " + Q(At("7_1_x.met")) + " " + Q(At("7_1_x.exp"));
  MustRun(Cli("sign --key " + Q(At("site.key")) + " --out " + Q(At("7_1_x.sig")) + " " + files));
  TRun verified =
      MustRun(Cli("verify --key " + Q(At("site.pub")) + " --signature " + Q(At("7_1_x.sig"))));
  nlohmann::json report = Report(verified.Output);
  EXPECT_EQ(report["Verified"], true);
  ASSERT_EQ(report["Entries"].size(), 3u);
  for (const auto& entry : report["Entries"]) EXPECT_EQ(entry["Result"], "OK");
  std::string metaHash = report["MetaHash"];
  // MetaHash is filled here because the .met file is among the signed files. It is checked only by
  // its length.
  EXPECT_EQ(metaHash.size(), 29u);

  // Each SignatureValue, reversed back to OpenSSL's byte order, verifies there.
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(At("7_1_x.sig").c_str()));
  for (pugi::xml_node entry :
       document.child("BatchSignature").child("Signatures").children("Signature")) {
    std::string uri = entry.attribute("URI").value();
    WriteWholeFile(At("value.b64"), entry.attribute("SignatureValue").value());
    MustRun("openssl base64 -d -in " + Q(At("value.b64")) + " -out " + Q(At("value.le")));
    std::string littleEndian = ReadWholeFile(At("value.le"));
    WriteWholeFile(At("value.be"), std::string(littleEndian.rbegin(), littleEndian.rend()));
    // Each entry's URI is a bare file name, resolved inside the scratch folder. openssl checks the
    // reversed signature over a SHA-1 digest of that file.
    TRun check = Shell("openssl dgst -sha1 -verify " + Q(At("pub.pem")) + " -signature " +
                       Q(At("value.be")) + " " + Q(At(uri)));
    EXPECT_EQ(check.ExitCode, 0) << uri << ": " << check.Output;
  }
}

// Editing one file after signing makes only its entry INVALID_HASH, while the other stays OK.
// Verify still reports both entries and exits 1.
TEST_F(SigningCommands, VerifyReportsEveryEntryAndFailsOnAnyChange) {
  MustRun(Cli("key generate --out " + Q(At("site.key"))));
  MustRun(Cli("key public --in " + Q(At("site.key")) + " --out " + Q(At("site.pub"))));
  MustRun(Cli("sign --key " + Q(At("site.key")) + " --out " + Q(At("set.sig")) + " " +
              Q(At("7_1_x.req")) + " " + Q(At("7_1_x.exp"))));
  WriteWholeFile(At("7_1_x.req"), "<Request changed=\"1\"/>\n");
  // Created now and used later as --folder, where none of the signed files exist.
  std::filesystem::create_directory(At("elsewhere"));

  TRun failed =
      Shell(Cli("verify --key " + Q(At("site.pub")) + " --signature " + Q(At("set.sig"))));
  EXPECT_EQ(failed.ExitCode, 1);
  nlohmann::json report = Report(failed.Output);
  EXPECT_EQ(report["Verified"], false);
  // Entries keep the order the files were given to sign: the .req file first, then the .exp file.
  EXPECT_EQ(report["Entries"][0]["Result"], "INVALID_HASH");
  EXPECT_EQ(report["Entries"][1]["Result"], "OK");
  // No .met file is in this set, so MetaHash stays empty.
  EXPECT_EQ(report["MetaHash"], "");

  // A changed meta file fails, and its entry's hash is still reported, as the
  // exchange reports it.
  MustRun(Cli("sign --key " + Q(At("site.key")) + " --out " + Q(At("meta.sig")) + " " +
              Q(At("7_1_x.met"))));
  WriteWholeFile(At("7_1_x.met"), "<MetaConfig changed=\"1\"/>\n");
  TRun metaChanged =
      Shell(Cli("verify --key " + Q(At("site.pub")) + " --signature " + Q(At("meta.sig"))));
  EXPECT_EQ(metaChanged.ExitCode, 1);
  nlohmann::json metaReport = Report(metaChanged.Output);
  EXPECT_EQ(metaReport["Entries"][0]["Result"], "INVALID_HASH");
  // The meta entry failed its hash check, yet its hash is still reported at full length.
  EXPECT_EQ(metaReport["MetaHash"].get<std::string>().size(), 29u);

  // Another folder: the listed files are not there.
  TRun elsewhere = Shell(Cli("verify --key " + Q(At("site.pub")) + " --signature " +
                             Q(At("set.sig")) + " --folder " + Q(At("elsewhere"))));
  EXPECT_EQ(elsewhere.ExitCode, 1);
  // Entry 1 is 7_1_x.exp, which is absent from the other folder. A file that cannot be read is
  // neither a hash nor a signature failure, so it reports ERROR.
  EXPECT_EQ(Report(elsewhere.Output)["Entries"][1]["Result"], "ERROR");

  // Another site's key: every signature fails.
  MustRun(Cli("key generate --out " + Q(At("other.key"))));
  MustRun(Cli("sign --key " + Q(At("other.key")) + " --out " + Q(At("other.sig")) + " " +
              Q(At("7_1_x.exp"))));
  TRun wrongKey =
      Shell(Cli("verify --key " + Q(At("site.pub")) + " --signature " + Q(At("other.sig"))));
  EXPECT_EQ(wrongKey.ExitCode, 1);
  // The file is signed with other.key but checked with site.pub, so the hash still matches and
  // only the signature fails.
  EXPECT_EQ(Report(wrongKey.Output)["Entries"][0]["Result"], "INVALID_SIGNATURE");
}

TEST_F(SigningCommands, MetaSignedByTheTestAuthorityVerifiesWithTheBuiltInKey) {
  WriteWholeFile(At("meta.xml"), "<?xml version=\"1.0\"?>\n<MetaConfig Version=\"1\" />\n");
  MustRun(Cli("meta sign --force --key " + Q(kTestAuthorityKey) + " --in " + Q(At("meta.xml")) +
              " --out " + Q(At("7_1_x.met"))));
  // Without --key, meta verify uses the key built into the tool, which accepts files signed with
  // the test authority key.
  TRun verified = MustRun(Cli("meta verify " + Q(At("7_1_x.met"))));
  EXPECT_EQ(Report(verified.Output)["Verified"], true);

  // The signed file is still XML to the openssl-free world.
  pugi::xml_document document;
  EXPECT_TRUE(document.load_file(At("7_1_x.met").c_str()));

  std::string text = ReadWholeFile(At("7_1_x.met"));
  // Changes one character of the signed file, the first '1' in it, so the content no longer
  // matches the embedded signature.
  text[text.find('1')] = '2';
  WriteWholeFile(At("7_1_x.met"), text);
  TRun failed = Shell(Cli("meta verify " + Q(At("7_1_x.met"))));
  EXPECT_EQ(failed.ExitCode, 1);
  EXPECT_NE(failed.Output.find("quillomar: The embedded signature of \"" + At("7_1_x.met") +
                               "\" is not valid\n"),
            std::string::npos)
      << failed.Output;

  // With --key the given key is used instead of the built-in one.
  MustRun(Cli("key generate --out " + Q(At("other.key"))));
  MustRun(Cli("key public --in " + Q(At("other.key")) + " --out " + Q(At("other.pub"))));
  MustRun(Cli("meta sign --key " + Q(At("other.key")) + " --in " + Q(At("meta.xml")) + " --out " +
              Q(At("o.met"))));
  // A file signed by a key that is not the authority's fails against the built-in key, then passes
  // once --key names its public key.
  EXPECT_EQ(Shell(Cli("meta verify " + Q(At("o.met")))).ExitCode, 1);
  MustRun(Cli("meta verify --key " + Q(At("other.pub")) + " " + Q(At("o.met"))));
}

// No command writes over a file it reads, however the path is spelt, not
// even with --force; any other existing output needs --force.
TEST_F(SigningCommands, OutputNeverReplacesAnInputAndExistingFilesNeedForce) {
  MustRun(Cli("key generate --out " + Q(At("site.key"))));
  MustRun(Cli("key public --in " + Q(At("site.key")) + " --out " + Q(At("site.pub"))));
  MustRun(Cli("sign --key " + Q(At("site.key")) + " --out " + Q(At("set.sig")) + " " +
              Q(At("7_1_x.req"))));
  WriteWholeFile(At("meta.xml"), "<MetaConfig/>\n");
  ASSERT_EQ(::symlink(At("site.key").c_str(), At("link.key").c_str()), 0);
  ASSERT_EQ(::link(At("site.key").c_str(), At("hard.key").c_str()), 0);
  const std::string key = ReadWholeFile(At("site.key"));
  const std::string request = ReadWholeFile(At("7_1_x.req"));

  // Each row holds the arguments and the input path the refusal must name. The rows cover the same
  // path, a "./" spelling, a symbolic link and a hard link to the key, an input given through a
  // link, and a signed file used as the output. The link.key row shows the input is named as it
  // was given, not as resolved.
  const std::string sameFile[][2] = {
      {"key public --in " + Q(At("site.key")) + " --out " + Q(At("site.key")), "site.key"},
      {"key public --force --in " + Q(At("site.key")) + " --out " + Q(folder_ + "/./site.key"),
       "site.key"},
      {"key public --force --in " + Q(At("site.key")) + " --out " + Q(At("link.key")), "site.key"},
      {"key public --force --in " + Q(At("site.key")) + " --out " + Q(At("hard.key")), "site.key"},
      {"sign --force --key " + Q(At("link.key")) + " --out " + Q(At("site.key")) + " " +
           Q(At("7_1_x.req")),
       "link.key"},
      {"sign --force --key " + Q(At("site.key")) + " --out " + Q(At("7_1_x.req")) + " " +
           Q(At("7_1_x.req")),
       "7_1_x.req"},
      {"meta sign --force --key " + Q(At("site.key")) + " --in " + Q(At("meta.xml")) + " --out " +
           Q(At("hard.key")),
       "site.key"},
  };
  for (const auto& [arguments, input] : sameFile) {
    TRun refused = Shell(Cli(arguments));
    EXPECT_EQ(refused.ExitCode, 1) << arguments;
    // Recovers the output path from the arguments: the text after the last "--out ", cut at its
    // closing quote. For "--out '/t/site.key' '/t/7_1_x.req'" this gives /t/site.key, so files
    // listed after --out do not matter.
    std::string out = arguments.substr(arguments.rfind("--out ") + 6);
    out = out.substr(1, out.find('\'', 1) - 1);
    EXPECT_NE(refused.Output.find("quillomar: \"" + out + "\" is the input file \"" + At(input) +
                                  "\"; the output must be another file"),
              std::string::npos)
        << arguments << "\n"
        << refused.Output;
  }
  // The inputs are unchanged, so every refusal happened before anything was written.
  EXPECT_EQ(ReadWholeFile(At("site.key")), key);
  EXPECT_EQ(ReadWholeFile(At("7_1_x.req")), request);

  // Every output here already exists: site.pub and set.sig from the commands above. meta sign's
  // output is set.sig too, a file it does not read.
  const std::string existing[] = {
      "key public --in " + Q(At("site.key")) + " --out " + Q(At("site.pub")),
      "sign --key " + Q(At("site.key")) + " --out " + Q(At("set.sig")) + " " + Q(At("7_1_x.req")),
      "meta sign --key " + Q(kTestAuthorityKey) + " --in " + Q(At("meta.xml")) + " --out " +
          Q(At("set.sig")),
  };
  for (const std::string& arguments : existing) {
    std::string out = arguments.substr(arguments.rfind("--out ") + 6);
    out = out.substr(1, out.find('\'', 1) - 1);
    TRun refused = Shell(Cli(arguments));
    EXPECT_EQ(refused.ExitCode, 1) << arguments;
    EXPECT_NE(refused.Output.find("quillomar: \"" + out +
                                  "\" already exists; give --force to replace it"),
              std::string::npos)
        << refused.Output;
    std::string forced = arguments;
    // string::insert returns the string it changed, so the same command runs again with " --force"
    // placed before " --out " and must then succeed.
    MustRun(Cli(forced.insert(forced.find(" --out "), " --force")));
  }
}

TEST_F(SigningCommands, KeyShorterThan1024BitsIsRefused) {
  // A 512-bit key, made by openssl and converted to the tool's Base64 blob form like the 2048-bit
  // one above.
  MustRun("openssl genrsa -out " + Q(At("short.pem")) + " 512");
  MustRun("openssl rsa -in " + Q(At("short.pem")) + " -outform MSBLOB -out " + Q(At("short.blob")));
  MustRun("openssl base64 -in " + Q(At("short.blob")) + " -out " + Q(At("short.key")));
  for (std::string arguments :
       {"key public --in " + Q(At("short.key")) + " --out " + Q(At("short.pub")),
        "sign --key " + Q(At("short.key")) + " --out " + Q(At("set.sig")) + " " +
            Q(At("7_1_x.req"))}) {
    TRun refused = Shell(Cli(arguments));
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Output.find("quillomar: Cannot load the key file \"" + At("short.key") +
                                  "\": The key is a 512-bit RSA key; keys of fewer than 1024 "
                                  "bits are refused"),
              std::string::npos)
        << refused.Output;
  }
  // The refusal comes while the key is loaded, so neither command leaves an output behind.
  EXPECT_FALSE(std::filesystem::exists(At("short.pub")));
  EXPECT_FALSE(std::filesystem::exists(At("set.sig")));
}

// --require names the set's files: one the signature file leaves out fails
// the check by name, though every listed entry passes.
TEST_F(SigningCommands, VerifyRequiresTheNamedFiles) {
  MustRun(Cli("key generate --out " + Q(At("site.key"))));
  MustRun(Cli("key public --in " + Q(At("site.key")) + " --out " + Q(At("site.pub"))));
  MustRun(Cli("sign --key " + Q(At("site.key")) + " --out " + Q(At("7_1_x.sig")) + " " +
              Q(At("7_1_x.req")) + " " + Q(At("7_1_x.met"))));
  std::string verify = "verify --key " + Q(At("site.pub")) + " --signature " + Q(At("7_1_x.sig"));

  // RunCli runs the command inside the test process and keeps stdout and stderr apart, so the
  // report and the error are checked separately. --require takes bare file names.
  Cli::TCommandResult missing = Cli::RunCli(verify + " --require 7_1_x.req 7_1_x.met 7_1_x.exp");
  EXPECT_EQ(missing.exitCode, 1);
  nlohmann::json report = nlohmann::json::parse(missing.out);
  // Only the required name that the signature file does not list appears in Missing. Both listed
  // entries pass, yet Verified is false and the exit code is 1.
  EXPECT_EQ(report["Missing"], nlohmann::json::array({"7_1_x.exp"}));
  EXPECT_EQ(report["Verified"], false);
  EXPECT_EQ(report["Entries"][0]["Result"], "OK");
  EXPECT_EQ(report["Entries"][1]["Result"], "OK");
  // stderr holds exactly one line, naming the signature file and the missing name.
  EXPECT_EQ(missing.err, "quillomar: The signature file \"" + At("7_1_x.sig") +
                             "\" does not list \"7_1_x.exp\", a file of its set\n");

  Cli::TCommandResult listed = Cli::RunCli(verify + " --require 7_1_x.req 7_1_x.met");
  EXPECT_EQ(listed.exitCode, 0) << listed.err;
  // When every required name is listed, Missing is an empty array rather than absent.
  EXPECT_EQ(nlohmann::json::parse(listed.out)["Missing"], nlohmann::json::array());
  EXPECT_EQ(nlohmann::json::parse(listed.out)["Verified"], true);
}

// A test build says so: in its version text and on every meta check.
TEST_F(SigningCommands, TestBuildSaysSo) {
  Cli::TCommandResult version = Cli::RunCli("--version");
  EXPECT_EQ(version.exitCode, 0) << version.err;
  // rfind with position 0 only matches at the start, so this checks that the version text begins
  // with "quillomar ".
  EXPECT_EQ(version.out.rfind("quillomar ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("\nauthority key: TEST authority (test build, not for deployment)\n"),
            std::string::npos)
      << version.out;

  WriteWholeFile(At("meta.xml"), "<MetaConfig Version=\"2\" GUID=\"{G}\" />\n");
  MustRun(Cli("meta sign --force --key " + Q(kTestAuthorityKey) + " --in " + Q(At("meta.xml")) +
              " --out " + Q(At("7_1_x.met"))));
  const std::string warning =
      "quillomar: warning: test build: it trusts meta files signed with the TEST authority key, "
      "whose private key is public; never deploy it\n";
  Cli::TCommandResult verified = Cli::RunCli("meta verify " + Q(At("7_1_x.met")));
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
  // On success the test-build warning is the whole of stderr, and the report echoes the meta
  // file's Version and GUID.
  EXPECT_EQ(verified.err, warning);
  nlohmann::json report = nlohmann::json::parse(verified.out);
  EXPECT_EQ(report["Version"], 2);
  EXPECT_EQ(report["GUID"], "{G}");
  // The signed file is replaced by unsigned XML, so the check fails.
  WriteWholeFile(At("7_1_x.met"), "<MetaConfig/>\n");
  Cli::TCommandResult failed = Cli::RunCli("meta verify " + Q(At("7_1_x.met")));
  EXPECT_EQ(failed.exitCode, 1);
  // On failure the warning still comes first on stderr, ahead of the error.
  EXPECT_EQ(failed.err.rfind(warning, 0), 0u) << failed.err;
}

}  // namespace
}  // namespace Quillomar
