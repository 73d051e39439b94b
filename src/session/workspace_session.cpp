/*
 * Bundles the session's settings, handles, caches and locks into the views that workspace
 * operations take; both shared pointers are dereferenced here, so neither may be null.
 */
#include "session/workspace_session.hpp"

#include "lib/clock.hpp"
#include "manifest/manifest_fetch.hpp"
#include "s3/object_store.hpp"

namespace tavilund {

SessionView WorkspaceSession::view() const {
  return SessionView{
      *storage,       master_key,  display_name, *manifest_cache, manifest_write_lock,
      system_clock(), lock_bodies, sightings};
}

WorkspaceView WorkspaceSession::workspace_view() const {
  return WorkspaceView{view(), workspace_dir, default_ttl_hours, default_lock_indefinite};
}

}  // namespace tavilund
