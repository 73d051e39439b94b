#include "sync/batch_engine.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lib/task_runtime.hpp"
#include "s3/object_listing.hpp"
#include "sync/batch_entry.hpp"
#include "sync/batch_reporter.hpp"
#include "sync/detail/lock_steps.hpp"
#include "sync/file_names.hpp"
#include "sync/manifest_fetch.hpp"
#include "sync/manifest_write.hpp"
#include "sync/upload_blob.hpp"
#include "sync/upload_source.hpp"

namespace tavilund {
namespace {

using NameSet = std::unordered_set<std::string>;

NameSet names_in_folder(const Manifest& manifest, const std::string& folder) {
  NameSet names;
  for (const auto& [id, entry] : manifest.files) {
    if (entry.folder == folder) names.insert(entry.name);
  }
  return names;
}

struct PreCheck {
  std::vector<BatchItem> items;
  std::vector<BatchEntryOutcome> refused;
};

PreCheck pre_check(std::vector<std::filesystem::path> paths, const NameSet& taken) {
  PreCheck out;
  NameSet claimed;
  for (auto& path : paths) {
    std::string name = upload_name_of(path);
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
    out.items.push_back(BatchItem{std::move(path), std::move(name)});
  }
  return out;
}

// True when the store answered the task's write of the blob less than
// kCommitFreshWriteSeconds before it answered the commit's fetch, both by its
// own clock: clean-up leaves every blob younger than kGcMinOrphanAgeSeconds
// by that clock alone, and the commit holds the manifest lock from before that
// fetch, so such a blob is still there as written.
bool written_just_before(const StagedEntry& s, const std::optional<UtcTime>& fetch_answered) {
  if (!s.blob_written_at || !fetch_answered) return false;
  const auto age = checked_diff(*fetch_answered, *s.blob_written_at);
  const auto limit = Duration::from_seconds(kCommitFreshWriteSeconds);
  return age && *age<limit&& * age> Duration::from_seconds(-kCommitFreshWriteSeconds);
}

// The commit's decision for one staged entry.
AppResult<std::vector<std::string>> commit(const SessionView& session, const std::string& folder,
                                           const std::vector<StagedEntry>& staged,
                                           BatchReporter& reporter) {
  return change_fetched_manifest_if(
      session, [&](FetchedManifest& fetched, bool& save) -> AppResult<std::vector<std::string>> {
        Manifest& fresh = fetched.manifest;
        // Another member's clean-up may have removed an older blob since its
        // task stored or found it, or a late write replaced it; an entry
        // without its blob, or over another content, would be a file nobody
        // can open as it was uploaded. A blob written just before (by the
        // store's clock) is taken as written; one that still carries the tag
        // its task saw is not read again.
        const auto probes =
            map_bounded(staged, kCommitProbeParallelism,
                        [&](const StagedEntry& s) -> Result<BlobState, S3Error> {
                          if (written_just_before(s, fetched.answered_at)) {
                            return BlobState{BlobState::Kind::Matches, s.blob_etag};
                          }
                          return rejudge_blob(session.storage, session.master_key, s.file_id,
                                              s.entry.checksum_sha256, s.blob_etag);
                        });

        const NameSet fresh_names = names_in_folder(fresh, folder);
        const ChecksumIndex fresh_index = build_checksum_index(fresh);
        std::unordered_map<std::string, std::string> committed;  // id -> name
        std::vector<std::string> added;
        std::vector<std::string> deletions;

        for (std::size_t i = 0; i < staged.size(); ++i) {
          const StagedEntry& s = staged[i];
          const std::string& name = s.entry.name;
          if (auto earlier = committed.find(s.file_id); earlier != committed.end()) {
            reporter.outcome(
                BatchEntryOutcome::skipped_duplicate(s.file_id, name, earlier->second));
            continue;
          }
          if (auto owner = fresh_index.find(s.entry.checksum_sha256); owner != fresh_index.end()) {
            if (owner->second.file_id != s.file_id) deletions.push_back(s.file_id);
            reporter.outcome(BatchEntryOutcome::skipped_duplicate(owner->second.file_id, name,
                                                                  owner->second.name));
            continue;
          }
          if (fresh_names.contains(name)) {
            deletions.push_back(s.file_id);
            reporter.outcome(BatchEntryOutcome::skipped_name_conflict(name));
            continue;
          }
          if (fresh.files.contains(s.file_id)) {
            reporter.outcome(BatchEntryOutcome::failed(name, std::string(kIdCollisionReason)));
            continue;
          }
          const auto& probe = probes[i];
          if (probe.ok() && probe->ok() && (*probe)->kind == BlobState::Kind::Absent) {
            reporter.outcome(BatchEntryOutcome::failed(name, std::string(kBlobVanishedReason)));
            continue;
          }
          if (probe.ok() && probe->ok() && (*probe)->kind == BlobState::Kind::Stale) {
            reporter.outcome(BatchEntryOutcome::failed(name, std::string(kBlobChangedReason)));
            continue;
          }
          committed.emplace(s.file_id, name);
          added.push_back(s.file_id);
          fresh.files.insert_or_assign(s.file_id, s.entry);
        }

        for (const std::string& id : deletions) {
          // fresh.files now holds the fresh entries and the ones just added.
          if (fresh.files.contains(id)) continue;
          (void)delete_object(session.storage, detail::blob_key(id));
        }
        save = !added.empty();
        return added;
      });
}

}  // namespace

AppResult<std::vector<std::string>> upload_batch(const SessionView& session,
                                                 const UploadEventFn& events, BatchRequest request,
                                                 std::shared_ptr<const UploadCancelFlag> cancel) {
  TAVI_TRY(const Manifest snapshot, fetch_manifest(session));
  const ChecksumIndex index = build_checksum_index(snapshot);
  PreCheck checked = pre_check(std::move(request.paths), names_in_folder(snapshot, request.folder));

  BatchReporter reporter(events, static_cast<std::uint32_t>(checked.items.size()),
                         static_cast<std::uint32_t>(checked.refused.size()),
                         static_cast<std::uint32_t>(request.unlisted.size()));
  for (const auto& o : request.unlisted) reporter.outcome(o);
  for (const auto& o : checked.refused) reporter.outcome(o);
  reporter.opening();

  const BatchContext context{session.storage, session.master_key,
                             request.folder,  session.display_name,
                             session.clock,   index,
                             snapshot.files,  *cancel,
                             reporter,        session};
  (void)for_each_bounded(checked.items, kBatchParallelism, [&](const BatchItem& item) {
    try {
      (void)upload_batch_entry(context, item);
    } catch (...) {
      // Out of memory for one file, say: that file fails, the batch goes on.
      reporter.finish(
          BatchReporter::Counter::Failed, item.name,
          BatchEntryOutcome::failed(
              item.name, unreadable_source_reason(background_task_failed().description)));
    }
  });

  const std::vector<StagedEntry> staged = reporter.take_staged();
  if (staged.empty()) return std::vector<std::string>{};
  return commit(session, request.folder, staged, reporter);
}

}  // namespace tavilund
