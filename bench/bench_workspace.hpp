// One member's session on a bucket of the shared moto, for the benchmarks
// that run the workspace operations against a store: the session's parts held
// together, and client limits loose enough that a slow machine times nothing
// out.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "crypto/master_key.hpp"
#include "fixtures/plain_moto.hpp"
#include "lib/clock.hpp"
#include "lib/time.hpp"
#include "locks/lock_body_cache.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_records.hpp"
#include "manifest/manifest_write.hpp"
#include "manifest/session_view.hpp"
#include "manifest/staleness.hpp"
#include "s3/s3_storage.hpp"

namespace tavilund {

struct Workspace {
  Workspace(std::string b, S3Storage s) : bucket(std::move(b)), storage(std::move(s)) {}

  std::string bucket;
  S3Storage storage;
  MasterKey key = MasterKey::generate();
  std::string name = "Ann";
  std::shared_ptr<ManifestCacheSlot> cache = make_manifest_cache();
  std::mutex write_lock;
  LockBodyCacheSlot lock_bodies;
  Sightings sightings;

  SessionView view() {
    return SessionView{storage,        key,         name,     *cache, write_lock,
                       system_clock(), lock_bodies, sightings};
  }
};

inline S3ClientOptions bench_options() {
  S3ClientOptions o;
  o.attempt_timeout = std::chrono::seconds(30);
  o.operation_timeout = std::chrono::seconds(60);
  return o;
}

// An index of `files` entries in 97 folders, with names that need escaping.
inline Manifest bench_manifest(int files) {
  Manifest m;
  const UtcTime now = now_utc();
  for (int i = 0; i < files; ++i) {
    FileEntry e;
    e.name = fmt::format("Quarterly report {:05} \u2014 r\u00e9vision.xlsx", i);
    e.folder = fmt::format("projects/folder-{}", i % 97);
    e.size = static_cast<std::uint64_t>(i) * 7919;
    e.checksum_sha256 = std::string(64, 'c');
    e.uploaded_by = i % 3 == 0 ? "Ann" : "Bo";
    e.uploaded_at = now;
    e.version = static_cast<std::uint32_t>(i % 9 + 1);
    m.files.emplace(fmt::format("{:012x}", i), std::move(e));
  }
  return m;
}

// A session on a new bucket of the shared moto whose index is `manifest`.
inline std::unique_ptr<Workspace> seeded_workspace(const Manifest& manifest) {
  auto& moto = testing::PlainMoto::shared();
  const std::string bucket = moto.create_bucket();
  auto w = std::make_unique<Workspace>(bucket, moto.storage(bucket, bench_options()));
  if (!save_manifest(w->view(), manifest).ok()) std::fprintf(stderr, "seeding the index failed\n");
  return w;
}

}  // namespace tavilund
