// Fetching the manifest: the one way the workspace index is read. A
// conditional GET of ".tavilund/manifest.enc" reuses the session's cached copy
// while the object still carries the cached entity tag; a fresh body is
// decrypted and parsed and replaces the cache; a missing object is a new,
// empty workspace (fresh random salt, neither cached nor written).
//
//   cache before         answer                 cache after        result
//   empty                200, decrypts          manifest + tag     the manifest
//   manifest + old tag   200, decrypts          manifest + new tag the new manifest
//   any                  200, does not decrypt  empty              ManifestUndecryptable
//   manifest + tag       304                    unchanged          the cached manifest
//   manifest + tag       200 with that same tag unchanged          the cached manifest
//   empty                304                    empty              "S3 returned 304 but no cached
//   manifest available" any                  404                    empty              empty
//   manifest, fresh salt any                  other failure          unchanged AppError::S3
//
// The entity tag names the stored bytes: an answer carrying the cached tag
// (a 304, or a 200 of a service that does not honour If-None-Match; never an
// empty tag, which names nothing) delivers
// the bytes the cached manifest was read from, so it is not decrypted and
// read again. The cached manifest is shared, never changed in place: a read
// that only looks (fetch_manifest_shared) gets it without a copy; the
// others get a copy of their own.
//
// One request, never retried, never a write. The cache is held for the whole
// request and decryption, so the fetches of one process run one after the
// other and each sends the tag the previous one stored. A manifest this
// process writes is cached with the tag its write answered
// (keep_written_manifest), so the fetch after one's own change is a 304.
//
// Thread-safety: any number of fetches may run at once on one session; they
// serialise on the cache mutex. Lock order: a caller may hold the AppState
// lock and the manifest write mutex; the cache mutex is taken last and never
// held while another lock is awaited.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/errors.hpp"
#include "lib/time.hpp"
#include "manifest/manifest_records.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

inline constexpr std::string_view kManifestKey = ".tavilund/manifest.enc";
inline constexpr std::string_view kNoCachedManifestText =
    "S3 returned 304 but no cached manifest available";

// The content of the session's manifest cache.
struct ManifestCache {
  std::shared_ptr<const Manifest> manifest;  // never null
  std::string etag;  // exactly as the answer gave it; "" when it carried none
};

// A new, empty cache slot for a session being connected.
std::shared_ptr<ManifestCacheSlot> make_manifest_cache();

// A fetched manifest and what the bucket holds under its key: the entity tag
// of the stored object it came from (the cached tag after a 304; "" when the
// answer carried none), or std::nullopt when no manifest object exists.
struct FetchedManifest {
  Manifest manifest;
  std::optional<std::string> etag;
  // The store's clock when it answered the fetch (its Date header, also on a
  // 304 or a 404); none when the answer gave no date.
  std::optional<UtcTime> answered_at;
};

// The fetch above, also giving the stored object's entity tag (the write
// order conditions its save on it). Returns the caller's own copy, or
//   AppError::S3 (OperationFailed)    the read failed; the cache is unchanged
//   AppError::Message kNoCachedManifestText
//   AppError::ManifestUndecryptable   the object does not decrypt or parse
AppResult<FetchedManifest> fetch_manifest_tagged(const SessionView& session);

// fetch_manifest_tagged without the tag.
AppResult<Manifest> fetch_manifest(const SessionView& session);

// The same fetch for a caller that only reads the manifest: the cached one
// itself while the store still holds the bytes it was read from (no copy of
// the map). The manifest never changes while the caller holds it.
struct SharedManifest {
  std::shared_ptr<const Manifest> manifest;  // never null
  std::optional<std::string> etag;           // as FetchedManifest's
  std::optional<UtcTime> answered_at;        // as FetchedManifest's
};
AppResult<SharedManifest> fetch_manifest_shared(const SessionView& session);

// Empties the session's manifest cache (when the workspace is disconnected,
// and after a write whose answer named no entity tag).
void clear_manifest_cache(const ManifestCacheSlot& cache);

// Puts the manifest this process has just written into the cache, with the
// entity tag the write's answer gave the stored object: the next fetch sends
// that tag and is answered 304 while nobody wrote since, 200 with the new
// manifest otherwise. An empty tag empties the cache instead (the next fetch
// downloads the manifest).
void keep_written_manifest(const ManifestCacheSlot& cache, Manifest manifest, std::string etag);
// The same for a manifest the caller shares.
void keep_written_manifest(const ManifestCacheSlot& cache, std::shared_ptr<const Manifest> manifest,
                           std::string etag);

}  // namespace tavilund
