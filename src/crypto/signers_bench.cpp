// Hashing and signing a 1 GB exchange file set, side by side with
// `openssl dgst -sha1` over the same files.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>

#include <benchmark/benchmark.h>

#include "crypto/signers.h"
#include "crypto/test_support.h"

namespace Quillomar {
namespace {

constexpr size_t kFileCount = 4;
constexpr size_t kFileSize = 256u << 20;  // 4 x 256 MiB = 1 GiB

struct TFileSet {
  TTestFolder Folder;
  std::vector<std::string> Files;

  TFileSet() {
    std::mt19937_64 generator(42);
    std::string block(1u << 20, '\0');
    for (size_t f = 0; f < kFileCount; ++f) {
      std::string path = Folder / ("1_2_" + std::to_string(f) + ".exp");
      std::string content;
      content.reserve(kFileSize);
      while (content.size() < kFileSize) {
        for (size_t i = 0; i < block.size(); i += 8) {
          uint64_t value = generator();
          std::memcpy(block.data() + i, &value, 8);
        }
        content += block;
      }
      WriteWholeFile(path, content);
      Files.push_back(path);
    }
  }
};

TFileSet& FileSet() {
  static TFileSet set;
  return set;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each iteration runs `openssl dgst -sha1` over the set and then signs the set,
// so both see the same machine load; the timed part is ours, and the counter
// compares the best runs of both.
void BM_BatchSignFileSetBesideOpenssl(benchmark::State& state) {
  TFileSet& set = FileSet();
  std::string command = "openssl dgst -sha1";
  for (const std::string& file : set.Files) {
    command += ' ';
    command += Testing::Quote(file);
  }
  command += " > /dev/null";
  TCryptoProvider provider;
  TPrivateKey key(provider);
  key.Generate();
  double bestOpenssl = 0;
  double bestOurs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl dgst failed");
    double openssl = Seconds(start);

    start = std::chrono::steady_clock::now();
    TCryptoBatchSigner signer(provider, key);
    for (const std::string& file : set.Files) signer.AddFile(file);
    std::ostringstream out;
    signer.WriteSignature(out);
    benchmark::DoNotOptimize(out.str().size());
    double ours = Seconds(start);

    state.SetIterationTime(ours);
    if (bestOpenssl == 0 || openssl < bestOpenssl) bestOpenssl = openssl;
    if (bestOurs == 0 || ours < bestOurs) bestOurs = ours;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileCount * kFileSize));
  state.counters["openssl_dgst_ms"] = bestOpenssl * 1000;
  state.counters["ours_ms"] = bestOurs * 1000;
  // Above 1 means faster than openssl dgst; the goal is at least 0.9.
  state.counters["speed_vs_openssl_dgst"] = bestOpenssl / bestOurs;
}
BENCHMARK(BM_BatchSignFileSetBesideOpenssl)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Quillomar
