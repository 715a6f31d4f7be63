// Hashing and signing a 1 GB exchange file set, side by side with
// `openssl dgst -sha1` over the same files.

#include <chrono>
#include <cstring>
#include <cstdlib>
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
  Testing::TScratchFolder Folder;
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

double bestOpensslSeconds = 0;

void BM_OpensslDgstSha1(benchmark::State& state) {
  std::string command = "openssl dgst -sha1";
  for (const std::string& file : FileSet().Files) {
    command += ' ';
    command += Testing::Quote(file);
  }
  command += " > /dev/null";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("openssl dgst failed");
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (bestOpensslSeconds == 0 || seconds < bestOpensslSeconds) bestOpensslSeconds = seconds;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileCount * kFileSize));
}
BENCHMARK(BM_OpensslDgstSha1)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BatchSignFileSet(benchmark::State& state) {
  TFileSet& set = FileSet();
  TCryptoProvider provider;
  TPrivateKey key(provider);
  key.Generate();
  double best = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    TCryptoBatchSigner signer(provider, key);
    for (const std::string& file : set.Files) signer.AddFile(file);
    std::ostringstream out;
    signer.WriteSignature(out);
    benchmark::DoNotOptimize(out.str().size());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best == 0 || seconds < best) best = seconds;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileCount * kFileSize));
  // Above 1 means faster than openssl dgst; the goal is at least 0.9.
  if (bestOpensslSeconds > 0) state.counters["speed_vs_openssl_dgst"] = bestOpensslSeconds / best;
}
BENCHMARK(BM_BatchSignFileSet)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace Quillomar
