// A batch of 20 small files against a workspace of 1,000 and of 50,000
// files, on moto: the batch reads the index before it starts and again
// under the manifest lock, and writes it once. The member's own written
// index stays its cache, so each of those reads is answered "not modified"
// and the index is downloaded and decrypted only when another member wrote
// it. "another member wrote" empties the cache before every batch, as
// a teammate's write in between would: the cost of a full read at that size.
//
// Runs on the moto without IAM (see tests/fixtures/plain_moto.hpp).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "fixtures/plain_moto.hpp"
#include "manifest/manifest_records.hpp"
#include "manifest/manifest_write.hpp"
#include "uploads/batch_engine.hpp"
#include "uploads/upload_cancel.hpp"

#include "bench_workspace.hpp"

namespace tavilund {
namespace {

constexpr int kBatchFiles = 20;
constexpr std::size_t kFileBytes = 64 * 1024;

Workspace& workspace(int files) {
  static const std::unique_ptr<Workspace> small = seeded_workspace(bench_manifest(1000));
  static const std::unique_ptr<Workspace> large = seeded_workspace(bench_manifest(50000));
  return files == 1000 ? *small : *large;
}

// Files of content no batch has sent before, in a folder of their own.
std::vector<std::filesystem::path> fresh_files(const std::filesystem::path& dir, int round) {
  std::filesystem::create_directories(dir);
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < kBatchFiles; ++i) {
    auto path = dir / fmt::format("r{}-{}.bin", round, i);
    std::string body(kFileBytes, static_cast<char>('a' + i % 26));
    const std::string mark = fmt::format("{}:{}:{}", round, i, dir.string());
    body.replace(0, mark.size(), mark);
    std::ofstream(path, std::ios::binary)
        .write(body.data(), static_cast<std::streamsize>(body.size()));
    paths.push_back(std::move(path));
  }
  return paths;
}

void run(benchmark::State& state, bool another_member_wrote) {
  const int files = static_cast<int>(state.range(0));
  Workspace& ws = workspace(files);
  const auto dir = std::filesystem::temp_directory_path() /
                   fmt::format("tavilund-scale-bench-{}-{}", files, another_member_wrote);
  static std::atomic<int> rounds{0};
  for (auto _ : state) {
    state.PauseTiming();
    BatchRequest request;
    request.paths = fresh_files(dir, rounds++);
    request.folder = fmt::format("batches/{}", rounds.load());
    if (another_member_wrote) clear_manifest_cache(*ws.cache);
    state.ResumeTiming();
    auto added =
        upload_batch(ws.view(), {}, std::move(request), std::make_shared<UploadCancelFlag>());
    if (!added.ok() || added->size() != kBatchFiles) {
      state.SkipWithError(added.ok() ? "not every file was added" : display(added.error()).c_str());
      break;
    }
  }
  std::filesystem::remove_all(dir);
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(kBatchFiles) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_BatchOwnIndexCached(benchmark::State& state) { run(state, false); }
void BM_BatchAfterAnotherMemberWrote(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_BatchOwnIndexCached)
    ->Arg(1000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);
BENCHMARK(BM_BatchAfterAnotherMemberWrote)
    ->Arg(1000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5.0);

}  // namespace
}  // namespace tavilund

BENCHMARK_MAIN();
