// SessionView: what the workspace operations (manifest fetch, lock and save,
// listing, moving, deleting, history) use of the connected workspace. The
// connected WorkspaceSession lives in the command layer; a command builds a
// view of it while it holds the AppState read lock and hands the view down,
// so nothing below the commands depends on the command layer.
//
// Every member is a reference into the session (or a clock that outlives it);
// a view must not outlive the read lock under which it was made.
//
// Thread-safety: a view is a bundle of references. The storage handle, the key
// and the display name are only read; the manifest cache and the manifest
// write mutex (and the lock-body cache and the sightings) are reached only
// through their own locks. Any number of views of
// one session may be used from any number of threads at once.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "lib/guarded_value.hpp"

namespace tavilund {

class Clock;
class MasterKey;
class ObjectStore;
struct ManifestCache;  // manifest/manifest_fetch.hpp
struct LockBodyCache;  // locks/lock_body_cache.hpp
class Sightings;       // manifest/staleness.hpp

// The session's manifest cache: empty, or the last decrypted manifest with
// the entity tag of the answer that delivered it.
using ManifestCacheSlot = Guarded<std::optional<ManifestCache>>;
// The lock bodies the session's listings read, by key and entity tag.
using LockBodyCacheSlot = Guarded<LockBodyCache>;

struct SessionView {
  const ObjectStore& storage;
  const MasterKey& master_key;
  const std::string& display_name;
  const ManifestCacheSlot& manifest_cache;
  // Held around every read-modify-write of the manifest by this process, from
  // before the manifest lock object is taken until after it is released.
  std::mutex& manifest_write_lock;
  // The time source of every age and expiry decision (system_clock() in
  // production).
  const Clock& clock;
  // Reached only through its own lock, by the file listing.
  const LockBodyCacheSlot& lock_bodies;
  // The tags this session has seen its objects carry, and since when: what
  // every judgement of staleness counts on (manifest/staleness.hpp).
  const Sightings& sightings;
};

}  // namespace tavilund
