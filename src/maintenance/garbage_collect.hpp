// Clean-up of orphaned blobs: objects under ".tavilund/files/" that no
// manifest entry names and that are older than a day (kOrphanBlobStaleAge:
// an upload uses a blob it finds only while it is far younger, so no delete
// of this run can land on a blob an entry names); and, beside them, what
// belongs to no file: lock objects (locks and release markers) and histories
// of identifiers no entry lists (older than 300 s), and staging objects of
// check-ins that did not finish (older than an hour). Every age is judged by
// the rule of manifest/staleness.hpp: this member has seen the object
// unchanged that long (a clean-up run that saw it before), or the store's
// dates put it that long and an hour more in the past. No other object of
// the bucket is considered.
//
// Every removal goes by the tag the object was judged with, and so removes
// nothing written since, however late it reaches the store: a blob or a
// history is retired (retire_object: deleted by its tag, or, where the store
// cannot delete by tag, written over with an empty object If-Match the tag),
// a lock released (a marker takes its place there). An empty object or a
// marker left so stays for good on such a store, and is deleted by its tag
// where the store keeps a delete's condition.
//
//   1. fetch the manifest; when the bucket holds no manifest object nothing
//      is deleted (a lost index would make every blob look orphaned):
//      kGcManifestMissingText
//   2. list ".tavilund/files/" (all pages)
//   3. keep the orphans by is_orphan_blob, in listing order, never judged
//      against a member's wall clock. A page without a Date judges only what
//      this member saw before: when unlisted blobs were on it and no orphan
//      was found, the answer is kGcNoStoreTimeText rather than a silent 0.
//      List the records and the staging objects the same way. Nothing
//      found: answer 0, no line
//   4. take the manifest write order's locks (write mutex, manifest lock
//      object, kept fresh while the run holds it), fetch the manifest and
//      list ".tavilund/files/" again: an orphan is deleted only while no
//      entry names it and it is listed exactly as when it was judged (same
//      entity tag and last-modified time), so that an upload committed
//      meanwhile, which may reuse an old blob, or one that replaced it,
//      keeps it; the first hold also deletes the records of identifiers the
//      fresh manifest still does not list and the old staging objects
//   5. remove the orphans in groups of kGcDeletesInFlight (all of a group at
//      once), each by the tag it was judged with (see above); go
//      through the outcomes in orphan order: a failure logs "[tavilund] GC:
//      failed to delete orphan KEY: TEXT". Once the lock has been held
//      kGcLockHoldBudget (the session's steady clock), it is released and
//      step 4 runs again before the next group, so that other members'
//      changes get their turn. When taking it again fails, the run ends with
//      what it deleted
//   6. "[tavilund] GC: deleted N orphaned blobs" (records and staged objects
//      get lines of their own) and answer the orphaned blobs and the staged
//      leftovers deleted together
//
// A staged object older than an hour is a leftover: a superseded or
// unfinished check-in's content (deleted), or a commit whose copy over the
// blob was never made: its copy is completed first, and it goes only once no
// other staged object of the file is left (manifest/staged_content.hpp).
//
// Thread-safety: any number of calls may run at once; within one process they
// take turns on the manifest write mutex for step 4 and 5.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "lib/errors.hpp"
#include "lib/time.hpp"
#include "manifest/session_view.hpp"
#include "s3/object_store.hpp"

namespace tavilund {

inline constexpr std::string_view kGcManifestMissingText =
    "Refusing to clean up: the workspace manifest is missing from the bucket.";
inline constexpr std::string_view kGcNoStoreTimeText =
    "Nothing was cleaned up: the storage service does not say what time it is, so no file's "
    "age can be judged.";
// A staging object must be older than this to be taken for one left behind.
inline constexpr std::int64_t kGcStagingMinAgeSeconds = 3600;
// A lock object or a history of an identifier no entry lists must be older
// than this (in whole seconds) to be taken for one left behind.
inline constexpr std::int64_t kGcMinOrphanAgeSeconds = 300;
inline constexpr std::size_t kGcDeletesInFlight = 32;
// How long one hold of the manifest lock takes new groups of deletes: a third
// of the age after which another member may take the lock over.
inline constexpr Duration kGcLockHoldBudget = Duration::from_seconds(10);

// The blob keys (".tavilund/files/" + identifier) of every manifest entry.
using LiveBlobKeys = std::unordered_set<std::string>;

// True when `object`'s key is not in `live` (byte for byte) and it is older
// than kOrphanBlobStaleAge by the rule of manifest/staleness.hpp: this
// session saw it carry its listed tag unchanged for longer, or its listing's
// Date lies more than that and kStoreClockMargin after its last_modified.
// Notes the sighting.
bool is_orphan_blob(const SessionView& session, const LiveBlobKeys& live,
                    const ListedObject& object);

// Returns the number of orphaned blobs and staged leftovers deleted, or
//   AppError::Message kGcManifestMissingText   no manifest object
//   the fetch_manifest error                   nothing listed or deleted
//   AppError::S3                               the listing failed
//   AppError::Message kGcNoStoreTimeText       unlisted blobs, but no listing
//                                              page told the store's time
//   the acquire_manifest_lock error            orphans found but the lock is
//                                              held elsewhere; nothing deleted
Result<std::uint32_t, AppError> garbage_collect(const SessionView& session);

}  // namespace tavilund
