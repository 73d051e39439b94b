// One member's session on a bucket of the shared moto, for the benchmarks
// that run the sync layer against a store: the session's parts held
// together, and client limits loose enough that a slow machine times nothing
// out.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "crypto/master_key.hpp"
#include "lib/clock.hpp"
#include "s3/s3_storage.hpp"
#include "sync/lock_body_cache.hpp"
#include "sync/manifest_fetch.hpp"
#include "sync/session_view.hpp"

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

  SessionView view() {
    return SessionView{storage, key, name, *cache, write_lock, system_clock(), lock_bodies};
  }
};

inline S3ClientOptions bench_options() {
  S3ClientOptions o;
  o.attempt_timeout = std::chrono::seconds(30);
  o.operation_timeout = std::chrono::seconds(60);
  return o;
}

}  // namespace tavilund
