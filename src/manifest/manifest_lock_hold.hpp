// ManifestLockHold: the manifest lock object held by this process for one
// change of the workspace, from its acquisition to its release.
//
// Another member may take the lock over once it has seen it unchanged for
// more than 30 seconds (manifest/manifest_lock.hpp), so a change that runs
// longer (a batch commit checking many blobs over a slow link, a check-in
// copying a large file, a clean-up) would lose it while it still works. While
// a hold lives, a keeper writes the lock again every kManifestLockRefreshAge
// (by the session's steady clock, which nobody sets) with a fresh
// "locked_at" and the same token (so a new entity tag), conditional on the
// entity tag of its own last write (where the store cannot lean on that tag,
// on the lock still carrying the token when the store reads it right before
// the write: a StillCheck). A refresh that finds the lock taken marks
// the hold lost; the holder asks confirm() before every step it cannot take
// back, and stops there.
//
// The body and the token keep the form of manifest_lock.hpp: members that do
// not refresh read a refreshed lock as any other.
//
// Thread-safety: the keeper runs on a thread of its own for as long as the
// hold lives, taken from the shared worker pool (lib/worker_pool.hpp), which
// starts one only when none is idle; confirm() may be called from any thread
// while the hold lives. The destructor stops the keeper and waits until it
// has ended, then releases the lock (release_own_manifest_lock, by the tag
// of the hold's last write).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "lib/time.hpp"
#include "manifest/session_view.hpp"

namespace tavilund {

// A held lock is written again once its last write is this old: a third of
// the age after which another member may take it over.
inline constexpr Duration kManifestLockRefreshAge = Duration::from_seconds(10);

class ManifestLockHold {
 public:
  // acquire_manifest_lock, then the keeper starts. Returns the hold, or the
  // acquisition's error (nothing is held then).
  static AppResult<std::unique_ptr<ManifestLockHold>> acquire(const SessionView& session);

  // The exception check follows the throws of what the release reads after
  // checking it (a Result's value after its ok(), a JSON member after its
  // type), which no release reaches.
  ~ManifestLockHold();  // NOLINT(bugprone-exception-escape): unreachable throws
  ManifestLockHold(const ManifestLockHold&) = delete;
  ManifestLockHold& operator=(const ManifestLockHold&) = delete;

  // Ok while the lock is still this hold's, refreshing it first when its last
  // write is kManifestLockRefreshAge old (so the next 20 seconds are safe from
  // a takeover: no member can have seen the new tag for longer). Returns
  // AppError::Message kWorkspaceGrabbedText when another member took the
  // lock, or the storage error of a refresh that could not be made.
  Status<AppError> confirm();

  const std::string& token() const { return token_; }

  // How long a step begun now may still wait on the store with the lock
  // surely this hold's: what is left of the stale age since the hold's last
  // write was sent, less a margin for the store's clock granularity. A step
  // that may only run under the lock (a copy over a blob) is bounded by it,
  // right after a confirm().
  std::chrono::milliseconds time_left();

 private:
  ManifestLockHold(const SessionView& session, std::string token, std::string etag,
                   Duration written_at);
  void keep();
  // One refresh; the caller holds mu_.
  Status<AppError> refresh_locked();

  const SessionView& session_;
  const std::string token_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::string etag_;     // of this hold's last write of the lock; "" when unknown
  Duration written_at_;  // steady reading from before the last write was sent
  bool lost_ = false;
  bool stopping_ = false;
  bool keeping_ = false;  // the keeper runs (or is about to)
};

}  // namespace tavilund
