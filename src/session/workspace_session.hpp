// WorkspaceSession: the connected workspace. setup_bucket builds one and puts
// it into AppState's session slot; disconnect drops it. It is never written
// anywhere.
//
// A command hands the workspace operations a view of it (view(), or
// workspace_view() for the operations on local copies) made while it holds
// the AppState read lock.
//
// Lock order: the AppState session lock first, then manifest_write_lock, then
// manifest_cache; upload_cancel is always taken alone, and manifest_cache is
// never held while another lock is awaited.
//
// Thread-safety: commands that hold the AppState read lock share one session
// and see it as const: the settings fields, the storage handle and the key are
// only read then. The four mutable parts are reached only through their own
// locks. Only a holder of the AppState write lock (update_config) changes the
// settings fields.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "crypto/master_key.hpp"
#include "lib/guarded_value.hpp"
#include "locks/lock_body_cache.hpp"
#include "manifest/session_view.hpp"
#include "manifest/staleness.hpp"
#include "uploads/upload_cancel.hpp"
#include "workspace/workspace_view.hpp"

namespace tavilund {

class ObjectStore;  // s3/object_store.hpp

struct WorkspaceSession {
  // The settings and handles of a new session; everything else starts empty.
  struct Parts {
    std::shared_ptr<const ObjectStore> storage;
    std::string display_name;
    std::filesystem::path workspace_dir;
    std::int64_t default_ttl_hours = 0;
    bool default_lock_indefinite = false;
    MasterKey master_key;
    // The empty manifest cache of the session (manifest_fetch makes it, as
    // only it knows the cached manifest's type).
    std::shared_ptr<ManifestCacheSlot> manifest_cache;
  };

  explicit WorkspaceSession(Parts parts)
      : storage(std::move(parts.storage)),
        display_name(std::move(parts.display_name)),
        workspace_dir(std::move(parts.workspace_dir)),
        default_ttl_hours(parts.default_ttl_hours),
        default_lock_indefinite(parts.default_lock_indefinite),
        master_key(std::move(parts.master_key)),
        manifest_cache(std::move(parts.manifest_cache)) {}
  WorkspaceSession(const WorkspaceSession&) = delete;
  WorkspaceSession& operator=(const WorkspaceSession&) = delete;

  // What the workspace operations use of the session, on the system clock;
  // valid while the caller holds the AppState read lock (setup_bucket always
  // sets the storage handle and the cache).
  SessionView view() const;
  // view() with the settings of local copies and checkouts.
  WorkspaceView workspace_view() const;

  // The bucket's storage handle, unchanged until the session ends.
  std::shared_ptr<const ObjectStore> storage;
  // Written as the holder of locks, history lines and check-ins; compared
  // byte for byte with a lock's holder.
  std::string display_name;
  // Working copies, ".checksums" and ".readonly" live here.
  std::filesystem::path workspace_dir;
  // Hours of every timed lock that checkout takes.
  std::int64_t default_ttl_hours = 0;
  // True exactly when the saved default lock type is "indefinite".
  bool default_lock_indefinite = false;
  // Zeroed when the session is dropped.
  MasterKey master_key;
  // The last manifest this process decrypted and its entity tag.
  std::shared_ptr<ManifestCacheSlot> manifest_cache;
  // Guards no data: serialises this process's read-modify-writes of the
  // manifest, from before the manifest lock object is taken until after it
  // is released.
  mutable std::mutex manifest_write_lock;
  // The cancel flag of the batch upload started last in this connection, if
  // any; it stays after that batch has ended.
  Guarded<std::shared_ptr<UploadCancelFlag>> upload_cancel;
  // The lock bodies this session's file listings read, by key and tag.
  LockBodyCacheSlot lock_bodies;
  // The tags this session has seen its objects carry (manifest/staleness.hpp).
  Sightings sightings;
};

}  // namespace tavilund
