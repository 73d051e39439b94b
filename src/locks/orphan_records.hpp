// The per-file records of identifiers the manifest does not list: a lock
// object or a lock history left by a delete that ended between its commit and
// its clean-up, or by any other way an entry went without them. They belong
// to no file. A file that gets such an identifier anew (an upload of the same
// content, say) starts without them, and the clean-up removes the ones that
// are old.
//
// Thread-safety: functions without state; any number may run at once.
#pragma once

#include <string>
#include <vector>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "lib/time.hpp"
#include "manifest/manifest_records.hpp"
#include "manifest/session_view.hpp"
#include "s3/object_store.hpp"

namespace tavilund {

// Retires the lock objects and histories of `ids`, which the caller is about
// to add to the manifest while it holds the manifest lock: nobody can hold a
// lock on a file the manifest does not list, so whatever is there is left
// over. Each goes by the tag a look just before found (a lock becomes the
// file's release marker where the store cannot delete by tag, a history
// an empty object), so that a removal that reaches the store late, after
// the new file's first checkout or history line, finds another tag and
// removes nothing. A release marker or an empty history is left as it is:
// neither says anything of the new file. For one identifier its two keys
// are looked at (two HEADs at once); for more, the two prefixes are listed.
// Every failure is ignored: a record left behind shows on the new file, and
// nothing is lost.
void clear_records_of(const SessionView& session, const std::vector<std::string>& ids);

// clear_records_of in two steps, for a caller that looks for the records while
// it still judges which identifiers it adds (the looks run at once):
// find_records_of gives the records there are for `ids`, clear_found_records
// retires those of them that belong to `added`.
struct FoundRecord {
  std::string file_id;
  std::string key;
  std::string etag;  // as the look found it
};
std::vector<FoundRecord> find_records_of(const SessionView& session,
                                         const std::vector<std::string>& ids);
void clear_found_records(const SessionView& session, const std::vector<FoundRecord>& found,
                         const std::vector<std::string>& added);

// A record that names an identifier no entry lists.
struct OrphanRecord {
  std::string key;
  std::string etag;      // as listed
  bool retired = false;  // a release marker, or an empty history
};

// The lock objects (".tavilund/locks/ID.lock": locks and release markers)
// and histories (".tavilund/lock-history/ID.jsonl") whose identifier is
// valid, not listed in `manifest`, and that are older than `min_age_seconds`
// by the rule of manifest/staleness.hpp (this member saw the listed tag that
// long unchanged, or the listing's Date puts their last change that long and
// an hour more before it). Returns them, or the S3Error of a listing.
Result<std::vector<OrphanRecord>, S3Error> find_orphan_records(const SessionView& session,
                                                               const Manifest& manifest,
                                                               std::int64_t min_age_seconds);

// Removes an orphan record as listed: a lock is released (locks/detail/
// lock_steps.hpp), a history retired (retire_object), each by its listed
// tag; one already retired is deleted by that tag only where the store keeps
// a delete's condition, and stays elsewhere. Returns true when it went (or
// became a marker or an empty object), false when it changed since it was
// listed or stays, or the S3Error of the request.
Result<bool, S3Error> remove_orphan_record(const SessionView& session, const OrphanRecord& record);

}  // namespace tavilund
