// The file list against moto: 1,000 manifest entries and 200 lock objects.
// Reports wall time per listing and the requests each listing sends (one
// conditional manifest GET, one listing page, one GET per lock object), and
// the manifest fetch alone: answered 304 from the cache (no download, no
// decryption) against the cold fetch that downloads and decrypts.
//
// The same over a manifest of 20,000 entries: read and written alone, and
// listed cold.
//
// And a workspace of 10,000 files as a service that ignores the condition of
// a delete leaves it once every file was checked out and released: a release
// marker on every file (told by its listed size and tag, never read), beside
// the same workspace without any lock object (what releases left before
// markers stayed), on moto and on the Ceph gateway (also behind a link of
// 20 ms a round trip); and, on moto, markers in
// the form an earlier build wrote (whose tags tell nothing: read once a
// session, then cached).
//
// Runs on the moto without IAM (moto's IAM mode refuses listings whose
// prefix holds "/"; see tests/fixtures/plain_moto.hpp).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "crypto/master_key.hpp"
#include "fixtures/plain_moto.hpp"
#include "lib/clock.hpp"
#include "lib/task_runtime.hpp"
#include "locks/file_listing.hpp"
#include "locks/lock_body_cache.hpp"
#include "locks/lock_file.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_records.hpp"
#include "manifest/manifest_write.hpp"
#include "s3/object_store.hpp"
#include "support/fault_server.hpp"
#include "support/rgw.hpp"

#include "bench_workspace.hpp"

namespace tavilund {
namespace {

constexpr int kFiles = 1000;
constexpr int kLocks = 200;

// Made once per process: seeding 200 lock objects takes a moment.
Workspace& workspace() {
  static const std::unique_ptr<Workspace> ws = [] {
    auto w = seeded_workspace(bench_manifest(kFiles));
    const UtcTime now = now_utc();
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

// Warm: the index cached, as a browser refresh finds it. A fresh session:
// nothing cached, so the index is downloaded and decrypted and every held
// lock is read (in parallel, a bounded number at once).
void list_files_run(benchmark::State& state, bool fresh_session) {
  Workspace& ws = workspace();
  (void)fetch_manifest(ws.view());
  const std::size_t before = testing::PlainMoto::shared().request_count();
  std::size_t rows = 0;
  for (auto _ : state) {
    if (fresh_session) {
      state.PauseTiming();
      clear_manifest_cache(*ws.cache);
      ws.lock_bodies.lock()->by_key.clear();
      state.ResumeTiming();
    }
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

void BM_ListFiles(benchmark::State& state) { list_files_run(state, false); }
void BM_ListFilesFreshSession(benchmark::State& state) { list_files_run(state, true); }
BENCHMARK(BM_ListFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_ListFilesFreshSession)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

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

// A large manifest: 20,000 entries read and written whole, without the store,
// and listed cold (downloaded, decrypted and read on every listing).
constexpr int kLargeFiles = 20000;

void BM_ReadLargeManifest(benchmark::State& state) {
  const std::string text = serialize_manifest(bench_manifest(kLargeFiles));
  for (auto _ : state) {
    auto m = parse_manifest(text);
    if (!m.ok()) {
      state.SkipWithError("the manifest did not read");
      return;
    }
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadLargeManifest)->Unit(benchmark::kMillisecond);

void BM_WriteLargeManifest(benchmark::State& state) {
  const Manifest m = bench_manifest(kLargeFiles);
  for (auto _ : state) {
    auto text = serialize_manifest(m);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteLargeManifest)->Unit(benchmark::kMillisecond);

void BM_ListFilesLargeManifestCold(benchmark::State& state) {
  static const std::unique_ptr<Workspace> ws = seeded_workspace(bench_manifest(kLargeFiles));
  std::size_t rows = 0;
  for (auto _ : state) {
    clear_manifest_cache(*ws->cache);
    auto listed = list_files(ws->view());
    if (!listed.ok()) {
      state.SkipWithError(display(listed.error()).c_str());
      return;
    }
    rows = listed->size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListFilesLargeManifestCold)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kMarkedFiles = 10000;

enum class Service { Moto, Gateway, GatewayFar };

// The gateway behind a link that holds every answer 20 ms before it goes
// back: a bucket across a network, where what a listing costs is how many
// round trips it waits for one after another.
constexpr std::chrono::milliseconds kFarLink{20};
enum class LockObjects { None, Markers, EarlierMarkers };

// A 10,000-file workspace on the service with the lock objects asked for;
// null when the service does not run here.
std::unique_ptr<Workspace> marked_workspace(Service service, LockObjects locks) {
  std::unique_ptr<Workspace> w;
  if (service == Service::Moto) {
    w = seeded_workspace(bench_manifest(kMarkedFiles));
  } else {
    testing::CephRgw* rgw = testing::CephRgw::shared();
    if (rgw == nullptr) return nullptr;
    std::string endpoint = rgw->endpoint();
    if (service == Service::GatewayFar) {
      static testing::FaultServer link;
      link.set_handler([upstream = endpoint](const testing::RecordedRequest& r, std::size_t) {
        testing::FaultResponse answer = testing::forward_request(r, upstream);
        answer.mode = testing::FaultResponse::Mode::Delay;
        answer.delay = kFarLink;
        return answer;
      });
      endpoint = link.endpoint();
    }
    const std::string bucket = rgw->create_bucket();
    w = std::make_unique<Workspace>(
        bucket, build_s3_client(ConnectionParams{endpoint, bucket, rgw->account().access_key,
                                                 rgw->account().secret_key, rgw->region()},
                                bench_options()));
    if (!save_manifest(w->view(), bench_manifest(kMarkedFiles)).ok()) {
      std::fprintf(stderr, "seeding the index failed\n");
    }
  }
  if (locks == LockObjects::None) return w;
  std::vector<int> files(kMarkedFiles);
  for (int i = 0; i < kMarkedFiles; ++i) files[static_cast<std::size_t>(i)] = i;
  const UtcTime now = now_utc();
  (void)for_each_bounded(files, 32, [&](int i) {
    const std::string id = fmt::format("{:012x}", i);
    std::string text = release_marker_text(id);
    if (locks == LockObjects::EarlierMarkers) {
      auto earlier = serialize_lock_file(
          LockFile{id, "Ann", now, UtcTime{0, 0}, LockType::Timed, kLockFileVersion});
      text = earlier.ok() ? *earlier : text;
    }
    if (!put_object(w->storage, lock_key(id), to_bytes(text), false).ok()) {
      std::fprintf(stderr, "seeding marker %d failed\n", i);
    }
  });
  return w;
}

Workspace* marked(Service service, LockObjects locks) {
  static std::map<std::pair<Service, LockObjects>, std::unique_ptr<Workspace>> made;
  auto& slot = made[{service, locks}];
  if (!slot) slot = marked_workspace(service, locks);
  return slot.get();
}

// Warm (the index cached, as a refresh finds it) or a fresh session.
void BM_ListFiles10k(benchmark::State& state, Service service, LockObjects locks, bool fresh) {
  Workspace* ws = marked(service, locks);
  if (ws == nullptr) {
    state.SkipWithError("the Ceph gateway does not run here");
    return;
  }
  (void)list_files(ws->view());
  const std::uint64_t before = ws->storage.client().transport_stats().transfers;
  for (auto _ : state) {
    if (fresh) {
      state.PauseTiming();
      clear_manifest_cache(*ws->cache);
      ws->lock_bodies.lock()->by_key.clear();
      state.ResumeTiming();
    }
    auto listed = list_files(ws->view());
    if (!listed.ok()) {
      state.SkipWithError(display(listed.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(listed);
  }
  const std::uint64_t requests = ws->storage.client().transport_stats().transfers - before;
  state.counters["requests/listing"] =
      static_cast<double>(requests) / static_cast<double>(state.iterations());
}
BENCHMARK_CAPTURE(BM_ListFiles10k, MotoNoLockObjects, Service::Moto, LockObjects::None, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ListFiles10k, MotoMarkersOnAll, Service::Moto, LockObjects::Markers, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ListFiles10k, MotoEarlierMarkersOnAll, Service::Moto,
                  LockObjects::EarlierMarkers, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ListFiles10k, MotoNoLockObjectsFreshSession, Service::Moto, LockObjects::None,
                  true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ListFiles10k, MotoMarkersOnAllFreshSession, Service::Moto,
                  LockObjects::Markers, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ListFiles10k, MotoEarlierMarkersOnAllFreshSession, Service::Moto,
                  LockObjects::EarlierMarkers, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ListFiles10k, GatewayNoLockObjects, Service::Gateway, LockObjects::None, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ListFiles10k, GatewayMarkersOnAll, Service::Gateway, LockObjects::Markers,
                  false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ListFiles10k, GatewayFarNoLockObjects, Service::GatewayFar, LockObjects::None,
                  false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);
BENCHMARK_CAPTURE(BM_ListFiles10k, GatewayFarMarkersOnAll, Service::GatewayFar,
                  LockObjects::Markers, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace
}  // namespace tavilund

BENCHMARK_MAIN();
