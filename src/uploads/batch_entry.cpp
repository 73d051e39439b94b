#include "uploads/batch_entry.hpp"

#include <utility>
#include <variant>

#include "manifest/file_names.hpp"
#include "manifest/manifest_fetch.hpp"
#include "uploads/upload_blob.hpp"
#include "uploads/upload_source.hpp"

namespace tavilund {
namespace {

using Counter = BatchReporter::Counter;

BatchEntryResult reported(const BatchContext& batch, Counter counter, const std::string& name,
                          const BatchEntryOutcome& outcome) {
  batch.reporter.finish(counter, name, outcome);
  return BatchEntryResult{BatchEntryResult::Case::Reported, std::nullopt};
}

}  // namespace

ChecksumIndex build_checksum_index(const Manifest& manifest) {
  ChecksumIndex index;
  for (const auto& [id, entry] : manifest.files) {
    index.try_emplace(entry.checksum_sha256, ChecksumOwner{id, entry.name});
  }
  return index;
}

BatchEntryResult upload_batch_entry(const BatchContext& batch, const BatchItem& item) {
  if (batch.cancel.raised())
    return BatchEntryResult{BatchEntryResult::Case::Cancelled, std::nullopt};
  const std::string& name = item.name;

  auto read = read_upload_source(item.path);
  if (!read.ok()) {
    if (std::holds_alternative<SourceTooLarge>(read.error())) {
      return reported(batch, Counter::Failed, name,
                      BatchEntryOutcome::rejected(name, size_cap_reason()));
    }
    return reported(
        batch, Counter::Failed, name,
        BatchEntryOutcome::failed(
            name, unreadable_source_reason(std::get<IoError>(read.error()).description)));
  }
  SourceContent content = std::move(read).value();
  const std::uint64_t size = content.size();
  // The checksum and the identifier's hash in one pass, before the content
  // is sealed where it lies.
  ContentDigest digest = ContentDigest::of(batch.master_key, content.bytes());
  const std::string& checksum = digest.checksum;

  if (auto owner = batch.checksum_index.find(checksum); owner != batch.checksum_index.end()) {
    return reported(
        batch, Counter::Skipped, name,
        BatchEntryOutcome::skipped_duplicate(owner->second.file_id, name, owner->second.name));
  }

  const FileIdMinter& minter = digest.minter;
  auto minted = mint_file_id(minter, checksum, batch.manifest_files);
  if (!minted.ok()) {
    return reported(batch, Counter::Failed, name,
                    BatchEntryOutcome::failed(name, display(minted.error())));
  }
  std::string file_id = std::move(minted).value();

  // Sealed now, in place (one copy in memory): where the store does
  // create-only writes, the write itself is the probe.
  auto sealed = content.seal(batch.master_key);
  if (!sealed.ok()) {
    return reported(
        batch, Counter::Failed, name,
        BatchEntryOutcome::failed(name, encryption_failed_reason(display(sealed.error()))));
  }
  const ByteView envelope = *sealed;
  auto upload_failed = [&](const S3Error& e) {
    return reported(batch, Counter::Failed, name,
                    BatchEntryOutcome::failed(name, upload_failed_reason(display(e))));
  };

  // A blob already under the identifier is reused only when it holds this
  // content; a stale one is replaced, but only as an orphan: when an entry
  // committed since the snapshot names the identifier, the blob is that
  // file's and the identifier is minted again against the current manifest.
  auto opened = open_blob(batch.storage, batch.master_key, file_id, checksum, envelope);
  if (!opened.ok()) return upload_failed(opened.error());
  if (!opened->stored && opened->plan.kind == BlobPlan::Kind::Replace) {
    auto current = fetch_manifest(batch.session);
    if (!current.ok()) {
      return reported(
          batch, Counter::Failed, name,
          BatchEntryOutcome::failed(name, upload_failed_reason(display(current.error()))));
    }
    if (current->files.contains(file_id)) {
      auto again = mint_file_id(minter, checksum, current->files);
      if (!again.ok()) {
        return reported(batch, Counter::Failed, name,
                        BatchEntryOutcome::failed(name, display(again.error())));
      }
      file_id = std::move(again).value();
      opened = open_blob(batch.storage, batch.master_key, file_id, checksum, envelope);
      if (!opened.ok()) return upload_failed(opened.error());
    }
  }
  StoredBlob stored;
  if (opened->stored) {
    stored = std::move(*opened->stored);
  } else {
    auto written = write_blob(batch.storage, batch.master_key, file_id, checksum, envelope,
                              std::move(opened->plan));
    if (!written.ok()) return upload_failed(written.error());
    stored = std::move(written).value();
  }
  content = SourceContent();

  StagedEntry staged;
  staged.file_id = file_id;
  staged.entry.name = name;
  staged.entry.folder = batch.folder;
  staged.entry.size = size;
  staged.entry.checksum_sha256 = checksum;
  staged.entry.uploaded_by = batch.uploaded_by;
  staged.entry.uploaded_at = batch.clock.now();
  staged.entry.version = 1;
  staged.blob_etag = std::move(stored.etag);
  staged.wrote_blob = stored.store == BlobStore::Written;
  staged.outcome = stored.store == BlobStore::Written
                       ? BatchEntryOutcome::uploaded(file_id, name, size)
                       : BatchEntryOutcome::blob_reused(file_id, name, size);
  batch.reporter.finish(Counter::None, name, staged.outcome, &staged);
  return BatchEntryResult{BatchEntryResult::Case::Staged, std::move(staged)};
}

}  // namespace tavilund
