// The file list against moto: 1,000 manifest entries and 200 lock objects.
// Reports wall time per listing and the requests each listing sends (one
// conditional manifest GET, one listing page, one GET per lock object), and
// the manifest fetch alone: answered 304 from the cache (no download, no
// decryption) against the cold fetch that downloads and decrypts.
//
// Runs on the moto without IAM (moto's IAM mode refuses listings whose
// prefix holds "/"; see tests/sync/plain_moto.hpp).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "crypto/master_key.hpp"
#include "lib/clock.hpp"
#include "locks/lock_file.hpp"
#include "s3/object_io.hpp"
#include "sync/file_listing.hpp"
#include "sync/manifest_fetch.hpp"
#include "sync/manifest_write.hpp"
#include "sync/plain_moto.hpp"

namespace tavilund {
namespace {

constexpr int kFiles = 1000;
constexpr int kLocks = 200;

struct Workspace {
  Workspace(std::string b, S3Storage s) : bucket(std::move(b)), storage(std::move(s)) {}

  std::string bucket;
  S3Storage storage;
  MasterKey key = MasterKey::generate();
  std::string name = "Ann";
  std::shared_ptr<ManifestCacheSlot> cache = make_manifest_cache();
  std::mutex write_lock;

  SessionView view() { return SessionView{storage, key, name, *cache, write_lock, system_clock()}; }
};

S3ClientOptions bench_options() {
  S3ClientOptions o;
  o.attempt_timeout = std::chrono::seconds(30);
  o.operation_timeout = std::chrono::seconds(60);
  return o;
}

// Made once per process: seeding 200 lock objects takes a moment.
Workspace& workspace() {
  static const std::unique_ptr<Workspace> ws = [] {
    auto& moto = testing::PlainMoto::shared();
    const std::string bucket = moto.create_bucket();
    auto w = std::make_unique<Workspace>(bucket, moto.storage(bucket, bench_options()));
    Manifest m;
    const UtcTime now = now_utc();
    for (int i = 0; i < kFiles; ++i) {
      FileEntry e;
      e.name = fmt::format("file-{:04}.dat", i);
      e.folder = fmt::format("folder-{}", i % 17);
      e.size = static_cast<std::uint64_t>(i) * 1000;
      e.checksum_sha256 = std::string(64, 'c');
      e.uploaded_by = i % 3 == 0 ? "Ann" : "Bo";
      e.uploaded_at = now;
      e.version = 1;
      m.files.emplace(fmt::format("{:012x}", i), std::move(e));
    }
    if (!save_manifest(w->view(), m).ok()) std::fprintf(stderr, "seeding the manifest failed\n");
    for (int i = 0; i < kLocks; ++i) {
      LockFile lock;
      lock.file_id = fmt::format("{:012x}", i * 5);
      lock.locked_by = i % 4 == 0 ? "Ann" : "Bo";
      lock.locked_at = now;
      lock.expires_at = UtcTime{now.seconds + 8 * 3600, now.nanos};
      auto text = serialize_lock_file(lock);
      if (!text.ok() ||
          !put_object(w->storage, lock_key(lock.file_id), to_bytes(*text), false).ok())
        std::fprintf(stderr, "seeding lock %d failed\n", i);
    }
    return w;
  }();
  return *ws;
}

void BM_ListFiles(benchmark::State& state) {
  Workspace& ws = workspace();
  (void)fetch_manifest(ws.view());  // warm cache, as a browser refresh would find it
  const std::size_t before = testing::PlainMoto::shared().request_count();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto listed = list_files(ws.view());
    if (!listed.ok()) {
      state.SkipWithError(display(listed.error()).c_str());
      return;
    }
    rows = listed->size();
    benchmark::DoNotOptimize(listed);
  }
  const std::size_t requests = testing::PlainMoto::shared().request_count() - before;
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["requests/listing"] =
      static_cast<double>(requests) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_FetchManifestCached(benchmark::State& state) {
  Workspace& ws = workspace();
  (void)fetch_manifest(ws.view());
  for (auto _ : state) {
    auto m = fetch_manifest(ws.view());  // 304: a copy of the cached manifest
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_FetchManifestCached)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FetchManifestCold(benchmark::State& state) {
  Workspace& ws = workspace();
  for (auto _ : state) {
    clear_manifest_cache(*ws.cache);
    auto m = fetch_manifest(ws.view());  // 200: download and decrypt
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_FetchManifestCold)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavilund

BENCHMARK_MAIN();
