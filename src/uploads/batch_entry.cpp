#include "uploads/batch_entry.hpp"

#include <optional>
#include <utility>
#include <variant>

#include "manifest/file_names.hpp"
#include "manifest/manifest_fetch.hpp"
#include "uploads/upload_blob.hpp"
#include "uploads/upload_source.hpp"

namespace tavilund {
namespace {

using Counter = BatchReporter::Counter;

// How a file ended before it needed a lane.
struct Ending {
  Counter counter = Counter::Failed;
  BatchEntryOutcome outcome;
};

// A file hashed and checked, waiting for a lane.
struct Hashed {
  HashedSource source;  // the checksum and the identifier's minter
  std::string file_id;  // minted against the snapshot
};

using Prepared = std::variant<Ending, Hashed>;

Ending failed(const std::string& name, std::string reason) {
  return Ending{Counter::Failed, BatchEntryOutcome::failed(name, std::move(reason))};
}

// Everything of a file that needs no request: the first pass over it (its
// size cap and hashes), the duplicate test and the identifier. Nothing of
// the content is kept: it is read again, and sealed, as its blob is sent.
Prepared prepare(const BatchContext& batch, const BatchItem& item) {
  const std::string& name = item.name;
  auto hashed = hash_upload_source(item.path, batch.master_key, batch.buffers);
  if (!hashed.ok()) {
    if (std::holds_alternative<SourceTooLarge>(hashed.error())) {
      return Ending{Counter::Failed, BatchEntryOutcome::rejected(name, size_cap_reason())};
    }
    return failed(name, unreadable_source_reason(std::get<IoError>(hashed.error()).description));
  }
  HashedSource source = std::move(hashed).value();
  const ContentDigest& digest = source.digest;

  if (auto owner = batch.checksum_index.find(digest.checksum);
      owner != batch.checksum_index.end()) {
    return Ending{Counter::Skipped,
                  BatchEntryOutcome::skipped_duplicate(std::string(owner->second.file_id), name,
                                                       std::string(owner->second.name))};
  }
  auto minted = mint_file_id(digest.minter, digest.checksum, batch.manifest_files);
  if (!minted.ok()) return failed(name, display(minted.error()));
  return Hashed{std::move(source), std::move(minted).value()};
}

// The reason a write failed: what went wrong with the file itself when a
// pass of its sealed form failed, else the storage's text.
std::string write_failed_reason(const SealedSource& body, const S3Error& e) {
  if (const auto fault = body.fault()) {
    if (fault->kind == SourceFault::Kind::Changed) return std::string(kSourceChangedReason);
    return unreadable_source_reason(fault->description);
  }
  return upload_failed_reason(display(e));
}

// The blob step of a hashed file, on its lane: a blob already under the
// identifier is reused only when it holds this content; a stale one is
// replaced, but only as an orphan: when an entry committed since the
// snapshot names the identifier, the blob is that file's and the identifier
// is minted again against the current manifest. Returns the stored blob, or
// the reason the file failed.
Result<StoredBlob, std::string> store_sealed(const BatchContext& batch, Hashed& file) {
  const std::string& checksum = file.source.digest.checksum;
  const SealedSource body(file.source, batch.master_key);
  const PutBody envelope(body);
  auto upload_failed = [&](const S3Error& e) { return write_failed_reason(body, e); };

  auto opened = open_blob(batch.storage, batch.master_key, file.file_id, checksum, envelope);
  if (!opened.ok()) return err(upload_failed(opened.error()));
  if (!opened->stored && opened->plan.kind == BlobPlan::Kind::Replace) {
    auto current = fetch_manifest_shared(batch.session);
    if (!current.ok()) return err(upload_failed_reason(display(current.error())));
    const auto& files = current->manifest->files;
    if (files.contains(file.file_id)) {
      auto again = mint_file_id(file.source.digest.minter, checksum, files);
      if (!again.ok()) return err(display(again.error()));
      file.file_id = std::move(again).value();
      opened = open_blob(batch.storage, batch.master_key, file.file_id, checksum, envelope);
      if (!opened.ok()) return err(upload_failed(opened.error()));
    }
  }
  if (opened->stored) return std::move(*opened->stored);
  auto written = write_blob(batch.storage, batch.master_key, file.file_id, checksum, envelope,
                            std::move(opened->plan));
  if (!written.ok()) return err(upload_failed(written.error()));
  return std::move(written).value();
}

BatchEntryResult cancelled() { return BatchEntryResult{BatchEntryResult::Case::Cancelled, {}}; }

}  // namespace

ChecksumIndex build_checksum_index(const Manifest& manifest, const ChecksumSet* wanted) {
  ChecksumIndex index;
  if (wanted != nullptr && wanted->empty()) return index;
  index.reserve(wanted != nullptr ? wanted->size() : manifest.files.size());
  for (const auto& [id, entry] : manifest.files) {
    if (wanted != nullptr && !wanted->contains(entry.checksum_sha256)) continue;
    index.try_emplace(entry.checksum_sha256, ChecksumOwner{id, entry.name});
  }
  return index;
}

BatchEntryResult upload_batch_entry(const BatchContext& batch, const BatchItem& item) {
  if (batch.cancel.raised()) return cancelled();
  const std::string& name = item.name;

  Prepared prepared = prepare(batch, item);
  // The file begins now: one that the cancel reached while it was prepared
  // is dropped (its buffer goes back with it).
  if (batch.cancel.raised()) return cancelled();
  if (auto* ending = std::get_if<Ending>(&prepared)) {
    batch.reporter.finish(ending->counter, name, ending->outcome);
    return BatchEntryResult{BatchEntryResult::Case::Reported, std::nullopt};
  }
  Hashed& file = std::get<Hashed>(prepared);
  const std::uint64_t size = file.source.size;

  std::optional<Result<StoredBlob, std::string>> blob;
  Duration sent_at;
  {
    const UploadLanes::Lane lane = batch.lanes.take();
    // Waiting for the lane is part of the preparation: a cancel meanwhile
    // drops the file as well.
    if (batch.cancel.raised()) return cancelled();
    sent_at = batch.session.clock.steady();
    blob.emplace(store_sealed(batch, file));
  }
  if (!blob->ok()) {
    batch.reporter.finish(Counter::Failed, name,
                          BatchEntryOutcome::failed(name, std::move(*blob).error()));
    return BatchEntryResult{BatchEntryResult::Case::Reported, std::nullopt};
  }
  StoredBlob& stored = blob->value();

  StagedEntry staged;
  staged.file_id = file.file_id;
  staged.entry.name = name;
  staged.entry.folder = batch.folder;
  staged.entry.size = size;
  staged.entry.checksum_sha256 = file.source.digest.checksum;
  staged.entry.uploaded_by = batch.uploaded_by;
  staged.entry.uploaded_at = batch.clock.now();
  staged.entry.version = 1;
  staged.blob_etag = std::move(stored.etag);
  staged.wrote_blob = stored.store == BlobStore::Written;
  staged.sent_at = sent_at;
  staged.outcome = stored.store == BlobStore::Written
                       ? BatchEntryOutcome::uploaded(file.file_id, name, size)
                       : BatchEntryOutcome::blob_reused(file.file_id, name, size);
  batch.reporter.finish(Counter::None, name, staged.outcome, &staged);
  return BatchEntryResult{BatchEntryResult::Case::Staged, std::move(staged)};
}

}  // namespace tavilund
