// What the client spends on a large upload, stage by stage, and on a whole
// batch with no network in the way:
//
//   BM_ReadSource/0       a 20 MiB source read into a buffer new to the
//                         process (its pages faulted in and cleared)
//   BM_ReadSource/1       the same into a buffer kept from the file before
//   BM_ContentDigest      the checksum and the identifier's hash, one pass
//   BM_SealInPlace        the envelope sealing where the content lies
//   BM_BatchOnMemoryStore 20 files of 20 MiB through the batch engine onto a
//                         memory store (8 lanes): reading, hashing, sealing
//                         and the store's copy of each blob, the commit
//
//   upload_bench --benchmark_filter=Batch
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crypto/random.hpp"
#include "lib/buffer_pool.hpp"
#include "lib/clock.hpp"
#include "locks/lock_body_cache.hpp"
#include "manifest/file_names.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/session_view.hpp"
#include "manifest/staleness.hpp"
#include "s3/memory_store.hpp"
#include "uploads/batch_engine.hpp"
#include "uploads/upload_source.hpp"

namespace tavilund {
namespace {

constexpr std::size_t kFileBytes = std::size_t{20} << 20;
constexpr int kBatchFiles = 20;

// A folder of random sources under the system's temporary folder, removed
// at exit.
class Sources {
 public:
  Sources()
      : dir_(std::filesystem::temp_directory_path() / fmt::format("upload-bench-{}", ::getpid())) {
    std::filesystem::create_directories(dir_);
    for (int i = 0; i < kBatchFiles; ++i) {
      const Bytes content = random_bytes(kFileBytes);
      std::ofstream out(path(i), std::ios::binary);
      out.write(reinterpret_cast<const char*>(content.data()),
                static_cast<std::streamsize>(content.size()));
    }
  }
  ~Sources() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path path(int i) const { return dir_ / fmt::format("large-{:02}.bin", i); }
  std::vector<std::filesystem::path> all() const {
    std::vector<std::filesystem::path> out;
    for (int i = 0; i < kBatchFiles; ++i) out.push_back(path(i));
    return out;
  }

 private:
  std::filesystem::path dir_;
};

const Sources& sources() {
  static const Sources s;
  return s;
}

void BM_ReadSource(benchmark::State& state) {
  const bool pooled = state.range(0) != 0;
  const std::filesystem::path source = sources().path(0);
  BufferPool kept(1, kNoKeptBytesBound);
  for (auto _ : state) {
    BufferPool fresh(0, 0);  // keeps nothing: every read gets new memory
    auto read = read_upload_source(source, pooled ? kept : fresh);
    if (!read.ok()) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(read->bytes().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}

void BM_ContentDigest(benchmark::State& state) {
  const MasterKey key = MasterKey::generate();
  const Bytes content = random_bytes(kFileBytes);
  for (auto _ : state) benchmark::DoNotOptimize(ContentDigest::of(key, content).checksum);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}

void BM_SealInPlace(benchmark::State& state) {
  const MasterKey key = MasterKey::generate();
  const std::filesystem::path source = sources().path(0);
  BufferPool kept(1, kNoKeptBytesBound);
  for (auto _ : state) {
    state.PauseTiming();
    auto read = read_upload_source(source, kept);
    state.ResumeTiming();
    if (!read.ok() || !read->seal(key).ok()) {
      state.SkipWithError("sealing failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}

// A member's session on a memory store of its own.
struct MemorySession {
  MemoryStore store;
  MasterKey key = MasterKey::generate();
  std::string name = "Ann";
  std::shared_ptr<ManifestCacheSlot> cache = make_manifest_cache();
  std::mutex write_lock;
  LockBodyCacheSlot lock_bodies;
  Sightings sightings;

  SessionView view() {
    return SessionView{store,          key,         name,     *cache, write_lock,
                       system_clock(), lock_bodies, sightings};
  }
};

void BM_BatchOnMemoryStore(benchmark::State& state) {
  const std::vector<std::filesystem::path> paths = sources().all();
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<MemorySession>();
    state.ResumeTiming();
    auto added = upload_batch(session->view(), UploadEventFn(), BatchRequest{paths, "", {}},
                              std::make_shared<UploadCancelFlag>());
    if (!added.ok() || added->size() != paths.size()) {
      state.SkipWithError("the batch failed");
      break;
    }
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBatchFiles * static_cast<std::int64_t>(kFileBytes));
}

BENCHMARK(BM_ReadSource)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContentDigest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchOnMemoryStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavilund

BENCHMARK_MAIN();
