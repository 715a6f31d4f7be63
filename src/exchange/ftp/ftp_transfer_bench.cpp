// Download and upload of a 256 MB file over loopback against the test
// ProFTPD, side by side with curl on the same server (plain FTP and FTP with
// --ssl-reqd), plus the figures of MODE Z. Run through
// scripts/with-test-services (scripts/run-benchmarks does).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "exchange/ftp/ftp_client.h"
#include "exchange/ftp/test_ftp_server.h"
#include "platform/child_process.h"
#include "platform/file_handle.h"
#include "platform/test_folder.h"

namespace Quillomar {
namespace {

using Testing::TTestFtpUser;

// 256 MiB, that is 268435456 bytes, for every transfer except compressed uploads.
constexpr uint64_t kFileSize = 256ull * 1024 * 1024;
// ProFTPD 1.3.8 takes compressed uploads in slowly; a small file shows the rate.
constexpr uint64_t kCompressedUploadSize = 1024 * 1024;

// Export-like content: records of digits and words, about 3:1 under deflate.
void WriteSample(const std::string& path, uint64_t size) {
  // Each call builds the same 1 MiB block from a generator seeded with 42, trims it to exactly 1
  // MiB and writes it repeatedly; the final write is shortened by min, so the file is exactly
  // `size` bytes, e.g. a single write for the 1 MiB sample.
  TFileHandle file = TFileHandle::OpenForWriting(path, true);
  std::mt19937 random(42);
  std::string block;
  while (block.size() < 1024 * 1024) {
    block += std::to_string(random()) + ";CUSTOMER " + std::to_string(random() % 1000) +
             ";2026-12-13;" + std::to_string(random() % 100000) + ".00\n";
  }
  block.resize(1024 * 1024);
  for (uint64_t written = 0; written < size; written += block.size())
    file.Write(block.data(), std::min<uint64_t>(block.size(), size - written));
  file.Close();
}

// The constructor body runs after user and local are constructed, so the home folder and the local
// folder exist before the samples are written: one remote source for downloads and two local
// sources for uploads.
struct TBench {
  TBench() {
    TTestFtpUser::MakeFolder(user.Home() + "/bench");
    WriteSample(user.Home() + "/bench/source.bin", kFileSize);
    WriteSample(local / "source.bin", kFileSize);
    WriteSample(local / "small.bin", kCompressedUploadSize);
  }
  TTestFtpUser user;
  TTestFolder local;
};

// A function-local static, so the samples are written once, by the first benchmark that needs
// them.
TBench& Bench() {
  static TBench bench;
  return bench;
}

enum TKind { PLAIN, TLS, MODE_Z };

// Only the TLS kind turns TLS on; MODE_Z is plain FTP with MODE Z and compressed uploads allowed,
// while PLAIN and TLS switch MODE Z off so they measure uncompressed transfers.
TFtpSettings SettingsFor(TKind kind) {
  TFtpSettings settings = Bench().user.Settings(Testing::TTestFtpPort::MAIN, kind == TLS);
  settings.AllowModeZ = kind == MODE_Z;
  settings.CompressUploads = kind == MODE_Z;
  return settings;
}

bool Skipped(benchmark::State& state) {
  if (Testing::TestFtpServerAvailable()) return false;
  state.SkipWithError("no test FTP server (run through scripts/with-test-services)");
  return true;
}

// Each iteration builds a new client and runs connect, login, folder change, transfer and QUIT, so
// the timing includes connection setup.
void Ours(benchmark::State& state, TKind kind, bool download) {
  if (Skipped(state)) return;
  TBench& bench = Bench();
  // Only a MODE_Z upload uses the 1 MiB file; every other combination moves 256 MiB, and the byte
  // count reported below uses the same size.
  uint64_t size = download || kind != MODE_Z ? kFileSize : kCompressedUploadSize;
  for (auto _ : state) {
    TFtpClient client(SettingsFor(kind));
    client.Connect();
    client.ChangeDirectory("bench");
    if (download)
      client.Download("source.bin", bench.local / "downloaded.bin");
    else
      client.Upload(bench.local / (size == kFileSize ? "source.bin" : "small.bin"), "upload.bin");
    client.Quit();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void Curl(benchmark::State& state, TKind kind, bool download) {
  if (Skipped(state)) return;
  TBench& bench = Bench();
  TFtpSettings settings = SettingsFor(kind);
  std::string program = FindProgramOnPath("curl");
  if (program.empty()) {
    state.SkipWithError("curl is not installed");
    return;
  }
  std::string url = "ftp://" + settings.Host + ":" + std::to_string(settings.Port) + "/bench/";
  std::vector<std::string> arguments{"curl", "-sS", "--fail", "-u",
                                     settings.Username + ":" + settings.Password};
  // curl gets the same credentials; for TLS it is told to require encryption and to trust the same
  // root file as the client.
  if (kind == TLS) {
    arguments.insert(arguments.end(), {"--ssl-reqd", "--cacert", settings.TrustedRootFile});
  }
  if (download)
    arguments.insert(arguments.end(), {"-o", bench.local / "downloaded.bin", url + "source.bin"});
  else
    arguments.insert(arguments.end(), {"-T", bench.local / "source.bin", url + "upload.bin"});
  for (auto _ : state) {
    TChildProcess curl = TChildProcess::Start(program, arguments, bench.local.Path());
    // Waits in one-second steps until curl exits, however long the transfer takes.
    while (!curl.WaitFor(1000)) {
    }
    // A failing curl marks the benchmark skipped instead of reporting a time.
    if (curl.ExitCode() != 0) {
      state.SkipWithError("curl failed");
      return;
    }
  }
  // Always the full size, since curl runs only for the PLAIN and TLS kinds.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Real time is measured because the work happens on the network and, for curl, in a child process
// rather than in this thread's CPU time.
#define QM_FTP_BENCH(name, function, kind, download, iterations) \
  BENCHMARK_CAPTURE(function, name, kind, download)              \
      ->Iterations(iterations)                                   \
      ->UseRealTime()                                            \
      ->Unit(benchmark::kMillisecond)

QM_FTP_BENCH(download_plain, Ours, PLAIN, true, 3);
QM_FTP_BENCH(download_plain, Curl, PLAIN, true, 3);
QM_FTP_BENCH(download_tls, Ours, TLS, true, 3);
QM_FTP_BENCH(download_tls, Curl, TLS, true, 3);
QM_FTP_BENCH(upload_plain, Ours, PLAIN, false, 3);
QM_FTP_BENCH(upload_plain, Curl, PLAIN, false, 3);
QM_FTP_BENCH(upload_tls, Ours, TLS, false, 3);
QM_FTP_BENCH(upload_tls, Curl, TLS, false, 3);
// MODE Z runs only for this client, once each, with no curl counterpart.
QM_FTP_BENCH(download_mode_z, Ours, MODE_Z, true, 1);
QM_FTP_BENCH(upload_mode_z_1MB, Ours, MODE_Z, false, 1);

}  // namespace
}  // namespace Quillomar
