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

// A file read, checked and sealed, waiting for a lane.
struct Sealed {
  SourceContent content;  // the envelope form, in the buffer it was read into
  ContentDigest digest;   // the checksum and the identifier's minter
  std::string file_id;    // minted against the snapshot
};

using Prepared = std::variant<Ending, Sealed>;

Ending failed(const std::string& name, std::string reason) {
  return Ending{Counter::Failed, BatchEntryOutcome::failed(name, std::move(reason))};
}

// Everything of a file that needs no request: the read, the size cap, the
// hashes, the duplicate test, the identifier and the sealing.
Prepared prepare(const BatchContext& batch, const BatchItem& item) {
  const std::string& name = item.name;
  auto read = read_upload_source(item.path, batch.buffers);
  if (!read.ok()) {
    if (std::holds_alternative<SourceTooLarge>(read.error())) {
      return Ending{Counter::Failed, BatchEntryOutcome::rejected(name, size_cap_reason())};
    }
    return failed(name, unreadable_source_reason(std::get<IoError>(read.error()).description));
  }
  SourceContent content = std::move(read).value();
  // The checksum and the identifier's hash in one pass, before the content
  // is sealed where it lies.
  ContentDigest digest = ContentDigest::of(batch.master_key, content.bytes());

  if (auto owner = batch.checksum_index.find(digest.checksum);
      owner != batch.checksum_index.end()) {
    return Ending{Counter::Skipped, BatchEntryOutcome::skipped_duplicate(owner->second.file_id,
                                                                         name, owner->second.name)};
  }
  auto minted = mint_file_id(digest.minter, digest.checksum, batch.manifest_files);
  if (!minted.ok()) return failed(name, display(minted.error()));

  // Sealed now, in place (one copy in memory): where the store does
  // create-only writes, the write itself is the probe.
  auto sealed = content.seal(batch.master_key);
  if (!sealed.ok()) return failed(name, encryption_failed_reason(display(sealed.error())));
  return Sealed{std::move(content), std::move(digest), std::move(minted).value()};
}

// The blob step of a sealed file, on its lane: a blob already under the
// identifier is reused only when it holds this content; a stale one is
// replaced, but only as an orphan: when an entry committed since the
// snapshot names the identifier, the blob is that file's and the identifier
// is minted again against the current manifest. Returns the stored blob, or
// the reason the file failed.
Result<StoredBlob, std::string> store_sealed(const BatchContext& batch, Sealed& file) {
  const std::string& checksum = file.digest.checksum;
  const ByteView envelope = file.content.envelope();
  auto upload_failed = [](const S3Error& e) { return upload_failed_reason(display(e)); };

  auto opened = open_blob(batch.storage, batch.master_key, file.file_id, checksum, envelope);
  if (!opened.ok()) return err(upload_failed(opened.error()));
  if (!opened->stored && opened->plan.kind == BlobPlan::Kind::Replace) {
    auto current = fetch_manifest(batch.session);
    if (!current.ok()) return err(upload_failed_reason(display(current.error())));
    if (current->files.contains(file.file_id)) {
      auto again = mint_file_id(file.digest.minter, checksum, current->files);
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

ChecksumIndex build_checksum_index(const Manifest& manifest) {
  ChecksumIndex index;
  for (const auto& [id, entry] : manifest.files) {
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
  Sealed& file = std::get<Sealed>(prepared);
  const std::uint64_t size = file.content.size();

  std::optional<Result<StoredBlob, std::string>> blob;
  {
    const UploadLanes::Lane lane = batch.lanes.take();
    // Waiting for the lane is part of the preparation: a cancel meanwhile
    // drops the file as well.
    if (batch.cancel.raised()) return cancelled();
    blob.emplace(store_sealed(batch, file));
  }
  file.content = SourceContent();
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
  staged.entry.checksum_sha256 = file.digest.checksum;
  staged.entry.uploaded_by = batch.uploaded_by;
  staged.entry.uploaded_at = batch.clock.now();
  staged.entry.version = 1;
  staged.blob_etag = std::move(stored.etag);
  staged.wrote_blob = stored.store == BlobStore::Written;
  staged.outcome = stored.store == BlobStore::Written
                       ? BatchEntryOutcome::uploaded(file.file_id, name, size)
                       : BatchEntryOutcome::blob_reused(file.file_id, name, size);
  batch.reporter.finish(Counter::None, name, staged.outcome, &staged);
  return BatchEntryResult{BatchEntryResult::Case::Staged, std::move(staged)};
}

}  // namespace tavilund
