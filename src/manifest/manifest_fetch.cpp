/*
 * Reads the manifest through one internal fetch and keeps the session's cache slot in step with
 * what the store answered. The fetch locks the slot, sends the cached tag, and then either reuses
 * the cached manifest or decrypts the new body and replaces it. The public forms differ in whether
 * the caller gets a copy or the shared const object, and they turn a missing manifest into a new
 * empty one. Writers put their own result into the same slot.
 */
#include "manifest/manifest_fetch.hpp"

#include <utility>

#include "crypto/random.hpp"
#include "s3/object_store.hpp"

namespace tavilund {
namespace {

Manifest new_empty_manifest() {
  Manifest m;
  // Runs on each call, so two fetches that find no manifest return different salts; only a saved
  // manifest fixes one.
  fill_random(m.salt);
  return m;
}

}  // namespace

std::shared_ptr<ManifestCacheSlot> make_manifest_cache() {
  return std::make_shared<ManifestCacheSlot>();
}

void clear_manifest_cache(const ManifestCacheSlot& cache) {
  auto held = cache.lock();
  held->reset();
}

void keep_written_manifest(const ManifestCacheSlot& cache, Manifest manifest, std::string etag) {
  // With no tag the manifest would not be cached, so a null pointer is passed and the overload
  // below empties the slot.
  auto shared = etag.empty() ? nullptr : std::make_shared<const Manifest>(std::move(manifest));
  keep_written_manifest(cache, std::move(shared), std::move(etag));
}

void keep_written_manifest(const ManifestCacheSlot& cache, std::shared_ptr<const Manifest> manifest,
                           std::string etag) {
  auto held = cache.lock();
  if (etag.empty() || !manifest) {
    held->reset();
    return;
  }
  *held = ManifestCache{std::move(manifest), std::move(etag)};
}

namespace {

// What a fetch found: the manifest (shared with the cache, or none when no
// manifest object exists), the stored object's tag and the answer's date.
struct Found {
  // Null tells the public functions to build an empty manifest, which therefore never enters the
  // cache.
  std::shared_ptr<const Manifest> manifest;
  std::optional<std::string> etag;
  std::optional<UtcTime> answered_at;
};

AppResult<Found> fetch_found(const SessionView& session) {
  auto cache = session.manifest_cache.lock();  // held until the end of the fetch

  std::optional<std::string> cached_tag;
  if (cache->has_value()) cached_tag = (*cache)->etag;

  std::optional<UtcTime> answered_at;
  auto answer = get_object_if_changed(
      session.storage, kManifestKey,
      cached_tag ? std::optional<std::string_view>(*cached_tag) : std::nullopt, kManifestReadLimit,
      &answered_at);

  if (!answer.ok()) {
    if (answer.error().is_not_found()) {
      // Dropping the old tag makes the next fetch unconditional.
      cache->reset();
      return Found{nullptr, std::nullopt, answered_at};
    }
    return err(AppError(std::move(answer).error()));
  }

  if (answer->not_modified()) {
    if (!cache->has_value()) return err(AppError::message(std::string(kNoCachedManifestText)));
    return Found{(*cache)->manifest, (*cache)->etag, answered_at};
  }

  auto& fresh = answer->modified();
  // The same tag names the same bytes: the cached manifest is what they hold.
  if (cached_tag && !fresh.etag.empty() && fresh.etag == *cached_tag) {
    return Found{(*cache)->manifest, (*cache)->etag, answered_at};
  }
  // Works inside the downloaded buffer, so fresh.body no longer holds the stored bytes afterwards.
  auto manifest = decrypt_manifest_in_place(fresh.body, session.master_key);
  if (!manifest.ok()) {
    cache->reset();
    return err(AppError::manifest_undecryptable());
  }
  // Cache and caller share this one object; the tag is copied into the cache first, because the
  // return below moves it away.
  auto shared = std::make_shared<const Manifest>(std::move(manifest).value());
  *cache = ManifestCache{shared, fresh.etag};
  return Found{std::move(shared), std::move(fresh.etag), answered_at};
}

}  // namespace

AppResult<FetchedManifest> fetch_manifest_tagged(const SessionView& session) {
  TAVI_TRY(Found found, fetch_found(session));
  if (!found.manifest)
    return FetchedManifest{new_empty_manifest(), std::nullopt, found.answered_at};
  // Copies the whole manifest, so the caller may edit it without changing the cached one.
  return FetchedManifest{*found.manifest, std::move(found.etag), found.answered_at};
}

AppResult<SharedManifest> fetch_manifest_shared(const SessionView& session) {
  TAVI_TRY(Found found, fetch_found(session));
  if (!found.manifest) {
    return SharedManifest{std::make_shared<const Manifest>(new_empty_manifest()), std::nullopt,
                          found.answered_at};
  }
  return SharedManifest{std::move(found.manifest), std::move(found.etag), found.answered_at};
}

AppResult<Manifest> fetch_manifest(const SessionView& session) {
  TAVI_TRY(auto fetched, fetch_manifest_tagged(session));
  return std::move(fetched.manifest);
}

}  // namespace tavilund
