#include "uploads/batch_engine.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "crypto/envelope.hpp"
#include "lib/buffer_pool.hpp"
#include "lib/call_beside.hpp"
#include "lib/side_by_side.hpp"
#include "lib/task_runtime.hpp"
#include "locks/orphan_records.hpp"
#include "manifest/file_names.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_write.hpp"
#include "manifest/object_keys.hpp"
#include "s3/entity_tag.hpp"
#include "s3/object_store.hpp"
#include "uploads/batch_entry.hpp"
#include "uploads/batch_reporter.hpp"
#include "uploads/commit_looks.hpp"
#include "uploads/upload_blob.hpp"
#include "uploads/upload_lanes.hpp"
#include "uploads/upload_source.hpp"

namespace tavilund {
namespace {

using NameSet = std::unordered_set<std::string>;

// The names of `wanted` that an entry of `folder` already has: one pass over
// the manifest, whatever its size, and nothing of it copied but those names.
NameSet names_taken(const Manifest& manifest, const std::string& folder, const NameSet& wanted) {
  NameSet taken;
  if (wanted.empty()) return taken;
  for (const auto& [id, entry] : manifest.files) {
    if (entry.folder == folder && wanted.contains(entry.name)) taken.insert(entry.name);
  }
  return taken;
}

struct PreCheck {
  std::vector<BatchItem> items;
  std::vector<BatchEntryOutcome> refused;
  NameSet names;  // every name the request asked for
  NameSet taken;  // those of them an entry of the folder has in the snapshot
};

PreCheck pre_check(std::vector<std::filesystem::path> paths, const Manifest& snapshot,
                   const std::string& folder) {
  std::vector<std::string> names;
  names.reserve(paths.size());
  for (const auto& path : paths) names.push_back(upload_name_of(path));
  PreCheck out;
  out.names = NameSet(names.begin(), names.end());
  out.taken = names_taken(snapshot, folder, out.names);
  const NameSet& taken = out.taken;
  NameSet claimed;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string& name = names[i];
    if (name.size() > kMaxNameBytes) {
      out.refused.push_back(
          BatchEntryOutcome::rejected(std::move(name), std::string(kNameTooLongReason)));
      continue;
    }
    if (auto rule = check_local_name(name); !rule.ok()) {
      out.refused.push_back(BatchEntryOutcome::rejected(std::move(name), display(rule.error())));
      continue;
    }
    if (taken.contains(name) || claimed.contains(name)) {
      out.refused.push_back(BatchEntryOutcome::skipped_name_conflict(std::move(name)));
      continue;
    }
    claimed.insert(name);
    out.items.push_back(BatchItem{std::move(paths[i]), std::move(name)});
  }
  return out;
}

// A staged blob as the commit finds it, under the manifest lock.
using BlobCheck = Result<BlobState, S3Error>;

std::uint64_t sealed_size_of(const StagedEntry& s) { return s.entry.size + kEnvelopeOverhead; }

// A blob whose tag is the one its task stored or judged holds what it held
// then; any other is read and judged again.
BlobCheck judge_listed(const SessionView& session, const StagedEntry& s,
                       const ListedObject* listed) {
  if (listed == nullptr) return BlobState{BlobState::Kind::Absent, {}, {}};
  if (!s.blob_etag.empty() && bare_etag(listed->etag) == bare_etag(s.blob_etag)) {
    std::optional<Duration> age;
    if (listed->last_modified && listed->listed_at) {
      age = checked_diff(*listed->listed_at, *listed->last_modified);
    }
    return BlobState{BlobState::Kind::Matches, listed->etag, age};
  }
  return judge_blob(session.storage, session.master_key, s.file_id, s.entry.checksum_sha256,
                    sealed_size_of(s));
}

// True when the entry may name the blob it was looked at with: this batch
// wrote it, not so long ago that a clean-up may take it for an orphan (by
// this member's steady clock), or it found it there and the store's dates
// put it young enough (uploads/upload_blob.hpp). An older one may have a
// clean-up's delete by its tag on the way, which would land on the entry.
bool young_enough(const SessionView& session, const StagedEntry& s, const BlobState& check) {
  if (!s.wrote_blob) return usable_as_found(check);
  const Duration now = session.clock.steady();
  const auto waited =
      checked_diff(UtcTime{now.seconds, now.nanos}, UtcTime{s.sent_at.seconds, s.sent_at.nanos});
  return waited && *waited < kWrittenBlobUseAge;
}

// A check whose job could not run is a check that failed.
BlobCheck flatten(Result<BlobCheck, IoError> job) {
  if (!job.ok()) return err(S3Error::operation_failed(display(job.error())));
  return std::move(job).value();
}

std::vector<std::string> ids_of(const std::vector<const StagedEntry*>& to_add) {
  std::vector<std::string> ids;
  ids.reserve(to_add.size());
  for (const StagedEntry* s : to_add) ids.push_back(s->file_id);
  return ids;
}

// Looks at every blob the commit is about to list (each identifier once):
// a HEAD per blob, up to 32 at once, or listings of the parts of
// ".tavilund/files/" that hold them, whichever costs fewer round trips
// (uploads/commit_looks.hpp). Answers by identifier.
std::unordered_map<std::string, BlobCheck> check_blobs(
    const SessionView& session, const Manifest& fresh,
    const std::vector<const StagedEntry*>& to_add) {
  std::unordered_map<std::string, BlobCheck> out;
  const std::vector<std::string> ids = ids_of(to_add);
  const LookPlan plan =
      plan_look(ids, fresh.files.size(),
                LookCost{ids.size(), round_trips_of(ids.size(), kCommitProbeParallelism)});
  if (plan.kind == LookPlan::Kind::Listing) {
    auto listed = list_parts(session.storage, kBlobKeyPrefix, ids, plan.digits);
    if (listed.ok()) {
      auto checks = map_bounded(to_add, kCommitProbeParallelism, [&](const StagedEntry* s) {
        const auto it = listed->find(blob_key(s->file_id));
        return judge_listed(session, *s, it == listed->end() ? nullptr : &it->second);
      });
      for (std::size_t i = 0; i < to_add.size(); ++i) {
        out.insert_or_assign(to_add[i]->file_id, flatten(std::move(checks[i])));
      }
      return out;
    }
    // A listing failed: each blob is looked at on its own.
  }
  auto checks = map_bounded(to_add, kCommitProbeParallelism, [&](const StagedEntry* s) {
    return rejudge_blob(session.storage, session.master_key, s->file_id, s->entry.checksum_sha256,
                        sealed_size_of(*s), s->blob_etag);
  });
  for (std::size_t i = 0; i < to_add.size(); ++i) {
    out.insert_or_assign(to_add[i]->file_id, flatten(std::move(checks[i])));
  }
  return out;
}

// The commit's decision for one staged entry, against the fresh manifest.
// Listed: the entry is there exactly as this batch wrote it (an earlier try
// of the commit, whose save was found written over, stands after all).
enum class Verdict { Add, Listed, DuplicateOfEarlier, DuplicateOfListed, NameTaken, IdCollision };

Verdict verdict_for(const StagedEntry& s, const Manifest& fresh, const NameSet& fresh_names,
                    const ChecksumIndex& fresh_owners,
                    const std::unordered_set<std::string>& earlier_ids) {
  if (earlier_ids.contains(s.file_id)) return Verdict::DuplicateOfEarlier;
  if (const auto it = fresh.files.find(s.file_id);
      it != fresh.files.end() && it->second == s.entry) {
    return Verdict::Listed;
  }
  if (fresh_owners.contains(s.entry.checksum_sha256)) return Verdict::DuplicateOfListed;
  if (fresh_names.contains(s.entry.name)) return Verdict::NameTaken;
  if (fresh.files.contains(s.file_id)) return Verdict::IdCollision;
  return Verdict::Add;
}

// A copy of the batch's snapshot, made while its files were sent: the copy
// of the fresh manifest when the fresh fetch answers that same shared
// manifest (which is never changed in place).
struct SnapshotCopy {
  std::shared_ptr<const Manifest> of;
  std::optional<Manifest> copy;  // none when it could not be made
  // What the batch looked up in the snapshot before sending the files.
  const PreCheck& checked;
  const ChecksumIndex& index;
};

// The names of `wanted` that an entry of `folder` has in the snapshot, from
// what the pre-check found, when it asked for all of them.
std::optional<NameSet> taken_in_snapshot(const PreCheck& checked, const NameSet& wanted) {
  NameSet taken;
  for (const std::string& name : wanted) {
    if (!checked.names.contains(name)) return std::nullopt;
    if (checked.taken.contains(name)) taken.insert(name);
  }
  return taken;
}

// For each of `checksums`, the owner the snapshot's whole index names.
ChecksumIndex owners_in_snapshot(const ChecksumIndex& index, const ChecksumSet& checksums) {
  ChecksumIndex owners;
  for (const std::string_view checksum : checksums) {
    const auto it = index.find(checksum);
    if (it != index.end()) owners.emplace(it->first, it->second);
  }
  return owners;
}

// One try of the commit, under the manifest lock, against the fresh
// manifest as fetched: its steps in the order of the header, each outcome
// told into `told`.
class CommitTry {
 public:
  CommitTry(const SessionView& session, const std::string& folder,
            const std::vector<StagedEntry>& staged, SnapshotCopy& ahead,
            const SharedManifest& fetched, std::vector<BatchEntryOutcome>& told)
      : session_(session),
        folder_(folder),
        staged_(staged),
        ahead_(ahead),
        fresh_(*fetched.manifest),
        unchanged_(fetched.manifest == ahead.of),
        told_(told) {}
  CommitTry(const CommitTry&) = delete;
  CommitTry& operator=(const CommitTry&) = delete;

  // Returns the identifiers listed, filling `to_save` where an entry was
  // added, or the failure of the manifest lock's confirmation.
  AppResult<std::vector<std::string>> run(ManifestLockHold& hold,
                                          std::optional<Manifest>& to_save) {
    start_copy();
    look_up_fresh();
    judge();
    look_at_blobs();
    Manifest& edited = copy_made();
    for (std::size_t i = 0; i < staged_.size(); ++i) decide(staged_[i], verdicts_[i], edited);
    // The blobs of refused files stay, for the clean-up to take once
    // they are old: a delete of one that reached the store late would
    // still match it when another upload of the same content finds it.
    // New files start without what a deleted file of the same
    // identifier may have left.
    TAVI_TRY_VOID(hold.confirm());
    clear_found_records(session_, records_, added_);
    if (inserted_) to_save = std::move(edited);
    return std::move(added_);
  }

 private:
  // The fresh manifest as the cache shares it: the decisions below only
  // read it. The copy that the new entries go into is the snapshot's when
  // nobody wrote since, or else is made meanwhile, beside the lookups and
  // the looks at the blobs; either way it is the fresh manifest as fetched
  // until they are added.
  void start_copy() {
    if (unchanged_ && ahead_.copy) {
      changed_ = std::move(ahead_.copy);
    } else {
      copying_.emplace([this] { changed_.emplace(fresh_); });
    }
  }

  // Only the staged entries' names and contents are looked up in it. The
  // owners are views of entries of `fresh_`, which nothing changes. The
  // snapshot itself was looked up before: its answers are the fresh
  // manifest's, and it is not walked again.
  void look_up_fresh() {
    NameSet staged_names;
    ChecksumSet staged_checksums;
    for (const StagedEntry& s : staged_) {
      staged_names.insert(s.entry.name);
      staged_checksums.insert(s.entry.checksum_sha256);
    }
    std::optional<NameSet> known_names;
    if (unchanged_) known_names = taken_in_snapshot(ahead_.checked, staged_names);
    fresh_names_ =
        known_names ? std::move(*known_names) : names_taken(fresh_, folder_, staged_names);
    fresh_owners_ = unchanged_ ? owners_in_snapshot(ahead_.index, staged_checksums)
                               : build_checksum_index(fresh_, &staged_checksums);
  }

  // What the fresh manifest decides needs no request: a verdict for each
  // staged entry, and the entries to add (each identifier once).
  void judge() {
    verdicts_.reserve(staged_.size());
    std::unordered_set<std::string> earlier;
    for (const StagedEntry& s : staged_) {
      verdicts_.push_back(verdict_for(s, fresh_, fresh_names_, fresh_owners_, earlier));
      if (verdicts_.back() == Verdict::Listed) earlier.insert(s.file_id);
      if (verdicts_.back() == Verdict::Add && earlier.insert(s.file_id).second) {
        to_add_.push_back(&s);
      }
    }
  }

  // Every blob that is to be listed is looked at while no member can commit
  // or clean up: another member's clean-up may have removed an older blob
  // since its task stored or found it, or a late write replaced it, and an
  // entry without its blob, or over another content, would be a file nobody
  // can open as it was uploaded. The records a new file starts without are
  // looked for meanwhile: the listings run beside the blob check.
  void look_at_blobs() {
    (void)side_by_side({
        [&] { checks_ = check_blobs(session_, fresh_, to_add_); },
        [&] { records_ = find_records_of(session_, ids_of(to_add_)); },
    });
  }

  // The copy the entries go into. One that could not be made beside (out of
  // memory there) is made here, failing the change as the fetch of a copy
  // would have.
  Manifest& copy_made() {
    if (copying_) copying_->wait();
    if (!changed_) changed_.emplace(fresh_);
    return *changed_;
  }

  // The outcome of one staged entry, in the order of the batch: told, listed
  // as it stands, or added to `edited`.
  void decide(const StagedEntry& s, Verdict verdict, Manifest& edited) {
    if (verdict == Verdict::Listed) {
      list(s);
      return;
    }
    if (auto refused = refused_by_verdict(s, verdict)) {
      told_.push_back(std::move(*refused));
      return;
    }
    if (auto refused = refused_by_blob(s)) {
      told_.push_back(std::move(*refused));
      return;
    }
    list(s);
    edited.files.insert_or_assign(s.file_id, s.entry);
    inserted_ = true;
  }

  void list(const StagedEntry& s) {
    committed_.emplace(s.file_id, s.entry.name);
    added_.push_back(s.file_id);
  }

  // What the fresh manifest refuses the entry for; none where its blob
  // decides (an entry to add, or a duplicate of an earlier entry of this
  // identifier that failed for its blob, which is this one's too: it fails
  // the same way).
  std::optional<BatchEntryOutcome> refused_by_verdict(const StagedEntry& s, Verdict verdict) const {
    const std::string& name = s.entry.name;
    switch (verdict) {
      case Verdict::DuplicateOfEarlier: {
        const auto earlier = committed_.find(s.file_id);
        if (earlier == committed_.end()) return std::nullopt;
        return BatchEntryOutcome::skipped_duplicate(s.file_id, name, earlier->second);
      }
      case Verdict::DuplicateOfListed: {
        const ChecksumOwner& owner = fresh_owners_.at(s.entry.checksum_sha256);
        return BatchEntryOutcome::skipped_duplicate(std::string(owner.file_id), name,
                                                    std::string(owner.name));
      }
      case Verdict::NameTaken:
        return BatchEntryOutcome::skipped_name_conflict(name);
      case Verdict::IdCollision:
        return BatchEntryOutcome::failed(name, std::string(kIdCollisionReason));
      case Verdict::Listed:
      case Verdict::Add:
        return std::nullopt;
    }
    return std::nullopt;  // unreachable: every verdict is handled above
  }

  // What the look at the entry's blob refuses it for, if anything. Every
  // identifier to add was looked at (a look that could not run counts as a
  // failed one).
  std::optional<BatchEntryOutcome> refused_by_blob(const StagedEntry& s) const {
    const std::string& name = s.entry.name;
    const auto looked = checks_.find(s.file_id);
    if (looked == checks_.end()) {
      return BatchEntryOutcome::failed(name,
                                       upload_failed_reason(background_task_failed().description));
    }
    const BlobCheck& check = looked->second;
    if (!check.ok()) {
      return BatchEntryOutcome::failed(name, upload_failed_reason(display(check.error())));
    }
    if (check->kind == BlobState::Kind::Absent) {
      return BatchEntryOutcome::failed(name, std::string(kBlobVanishedReason));
    }
    if (check->kind == BlobState::Kind::Stale) {
      return BatchEntryOutcome::failed(name, std::string(kBlobChangedReason));
    }
    if (!young_enough(session_, s, *check)) {
      return BatchEntryOutcome::failed(name, std::string(kBlobAgedReason));
    }
    return std::nullopt;
  }

  const SessionView& session_;
  const std::string& folder_;
  const std::vector<StagedEntry>& staged_;
  SnapshotCopy& ahead_;
  const Manifest& fresh_;
  const bool unchanged_;
  std::vector<BatchEntryOutcome>& told_;

  NameSet fresh_names_;
  ChecksumIndex fresh_owners_;
  std::vector<Verdict> verdicts_;
  std::vector<const StagedEntry*> to_add_;
  std::unordered_map<std::string, BlobCheck> checks_;
  std::vector<FoundRecord> records_;
  std::unordered_map<std::string, std::string> committed_;  // id -> name
  std::vector<std::string> added_;
  bool inserted_ = false;
  std::optional<Manifest> changed_;
  // Last: it ends (and is waited for) before what it writes.
  std::optional<CallBeside> copying_;
};

// Step 5 of the header: every staged file in one manifest change. A commit
// made again (its save found written over) tells only its last try's
// outcomes, once it has ended.
AppResult<std::vector<std::string>> commit(const SessionView& session, const std::string& folder,
                                           const std::vector<StagedEntry>& staged,
                                           BatchReporter& reporter, SnapshotCopy ahead) {
  std::vector<BatchEntryOutcome> told;
  auto done = change_shared_manifest_if(
      session,
      [&](const SharedManifest& fetched, ManifestLockHold& hold,
          std::optional<Manifest>& to_save) -> AppResult<std::vector<std::string>> {
        told.clear();
        CommitTry attempt(session, folder, staged, ahead, fetched, told);
        return attempt.run(hold, to_save);
      });
  for (const BatchEntryOutcome& outcome : told) reporter.outcome(outcome);
  return done;
}

}  // namespace

AppResult<std::vector<std::string>> upload_batch(
    const SessionView& session, const UploadEventFn& events, BatchRequest request,
    const std::shared_ptr<const UploadCancelFlag>& cancel) {
  // Shared with the session's cache: nothing of the index is copied for the
  // checks. The copy the commit adds to is made while the files are sent.
  TAVI_TRY(const SharedManifest shared, fetch_manifest_shared(session));
  const Manifest& snapshot = *shared.manifest;
  std::optional<Manifest> copy;
  std::optional<CallBeside> copying(std::in_place, [&] { copy.emplace(snapshot); });
  const ChecksumIndex index = build_checksum_index(snapshot);
  PreCheck checked = pre_check(std::move(request.paths), snapshot, request.folder);

  BatchReporter reporter(events, static_cast<std::uint32_t>(checked.items.size()),
                         static_cast<std::uint32_t>(checked.refused.size()),
                         static_cast<std::uint32_t>(request.unlisted.size()));
  for (const auto& o : request.unlisted) reporter.outcome(o);
  for (const auto& o : checked.refused) reporter.outcome(o);
  reporter.opening();

  // The batch's buffers stay with it while it runs (a file's buffer carries
  // the next file) and go back to the system when it ends.
  BufferPool buffers(kBatchTasks, kNoKeptBytesBound);
  UploadLanes lanes(kBatchParallelism);
  const BatchContext context{session.storage, session.master_key,
                             request.folder,  session.display_name,
                             session.clock,   index,
                             snapshot.files,  *cancel,
                             reporter,        session,
                             lanes,           buffers};
  std::atomic<std::uint32_t> dropped{0};
  (void)for_each_bounded(checked.items, kBatchTasks, [&](const BatchItem& item) {
    try {
      if (upload_batch_entry(context, item).kind == BatchEntryResult::Case::Cancelled) ++dropped;
    } catch (...) {
      // Out of memory for one file, say: that file fails, the batch goes on.
      reporter.finish(
          BatchReporter::Counter::Failed, item.name,
          BatchEntryOutcome::failed(
              item.name, unreadable_source_reason(background_task_failed().description)));
    }
  });

  // The files the cancel dropped sent nothing of their own: one event says
  // how many, before the commit (which may take a while) begins.
  if (dropped.load() > 0) reporter.cancelled(dropped.load());

  const std::vector<StagedEntry> staged = reporter.take_staged();
  copying.reset();  // waits for the copy
  if (staged.empty()) return std::vector<std::string>{};
  return commit(session, request.folder, staged, reporter,
                SnapshotCopy{shared.manifest, std::move(copy), checked, index});
}

}  // namespace tavilund
