// A batch of 20 small files against a workspace of 1,000 and of 50,000
// files, on moto: the batch reads the index before it starts and again
// under the manifest lock, and writes it once. The member's own written
// index stays its cache, so each of those reads is answered "not modified"
// and the index is downloaded and decrypted only when another member wrote
// it. "another member wrote" empties the cache before every batch, as
// a teammate's write in between would: the cost of a full read at that size.
//
// The index's own cost at the same sizes, without a store: what a commit
// does with it on the member's machine. Sealing what a save writes (the
// compact JSON written into one buffer and sealed there), opening and reading
// what a fetch downloaded, and the copy a fetch answered from the cache hands
// over; "commit" is all a batch commit does with its own cached index: two
// fetches answered from the cache (the first shares the cached index, the
// second copies it to change it), the new entries, the sealed save, the
// cache keeping the saved index.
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

#include "crypto/sealed.hpp"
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

const Manifest& index_of(int files) {
  static const Manifest small = bench_manifest(1000);
  static const Manifest large = bench_manifest(50000);
  return files == 1000 ? small : large;
}

std::string sealed_index(const Manifest& m, const MasterKey& key) {
  std::string buffer = serialize_manifest_framed(m, kSealedFront, kSealedBack);
  if (!encrypt_in_place(std::span(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()),
                        key)
           .ok())
    std::fprintf(stderr, "sealing failed\n");
  return buffer;
}

void BM_IndexSeal(benchmark::State& state) {
  const Manifest& m = index_of(static_cast<int>(state.range(0)));
  const MasterKey key = MasterKey::generate();
  for (auto _ : state) benchmark::DoNotOptimize(sealed_index(m, key));
}

void BM_IndexOpen(benchmark::State& state) {
  const MasterKey key = MasterKey::generate();
  const std::string sealed = sealed_index(index_of(static_cast<int>(state.range(0))), key);
  for (auto _ : state) {
    state.PauseTiming();
    Bytes body(sealed.begin(), sealed.end());  // as a download hands it over
    state.ResumeTiming();
    auto read = decrypt_manifest_in_place(body, key);
    if (!read.ok()) state.SkipWithError("the index did not open");
    benchmark::DoNotOptimize(read);
  }
}

void BM_IndexCopy(benchmark::State& state) {
  const Manifest& m = index_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Manifest copy = m;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_IndexCommit(benchmark::State& state) {
  const MasterKey key = MasterKey::generate();
  Manifest cached = index_of(static_cast<int>(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    const Manifest& snapshot = cached;  // the batch's first fetch: the cache's own, shared
    Manifest fresh = cached;            // the fetch under the manifest lock: a copy to change
    for (int i = 0; i < kBatchFiles; ++i) {
      FileEntry e = snapshot.files.begin()->second;
      e.name = fmt::format("r{}-{}.bin", round, i);
      fresh.files.insert_or_assign(fmt::format("f{:05}{:06}", round, i), std::move(e));
    }
    benchmark::DoNotOptimize(sealed_index(fresh, key));
    cached = std::move(fresh);  // kept by the cache
    ++round;
  }
}

BENCHMARK(BM_IndexSeal)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexOpen)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexCopy)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexCommit)->Arg(1000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavilund

BENCHMARK_MAIN();
