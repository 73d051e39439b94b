/*
 * Takes one file of a batch from its local path to an entry ready for the manifest, ordered so
 * that content already held ends the task before an identifier is minted or anything is sent. Each
 * ending except cancellation goes through the reporter's finish. Only a staged ending hands an
 * entry over with it, and the engine later takes those from the reporter and decides on them again
 * against a fresh manifest.
 */
#include "sync/batch_entry.hpp"

#include <utility>
#include <variant>

#include "crypto/sha256.hpp"
#include "sync/file_names.hpp"
#include "sync/upload_blob.hpp"
#include "sync/upload_source.hpp"

namespace tavilund {
namespace {

using Counter = BatchReporter::Counter;

// The shared ending for a file that is not staged: finish gets no entry here, so the commit never
// sees the file.
BatchEntryResult reported(const BatchContext& batch, Counter counter, const std::string& name,
                          const BatchEntryOutcome& outcome) {
  batch.reporter.finish(counter, name, outcome);
  return BatchEntryResult{BatchEntryResult::Case::Reported, std::nullopt};
}

}  // namespace

ChecksumIndex build_checksum_index(const Manifest& manifest) {
  ChecksumIndex index;
  for (const auto& [id, entry] : manifest.files) {
    // The first entry met keeps a checksum that several share; later ones do not replace it.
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
    // std::get throws on any other alternative, so a new kind of read error needs its own branch
    // above.
    return reported(
        batch, Counter::Failed, name,
        BatchEntryOutcome::failed(
            name, unreadable_source_reason(std::get<IoError>(read.error()).description)));
  }
  SourceContent content = std::move(read).value();
  // Size and checksum describe the plain content, so both are taken before seal changes the bytes
  // in place.
  const std::uint64_t size = content.size();
  const std::string checksum = sha256_hex(content.bytes());

  // The index covers the manifest snapshot only, so two equal files within one batch both get past
  // this test.
  if (auto owner = batch.checksum_index.find(checksum); owner != batch.checksum_index.end()) {
    return reported(
        batch, Counter::Skipped, name,
        BatchEntryOutcome::skipped_duplicate(owner->second.file_id, name, owner->second.name));
  }

  auto minted = mint_file_id(batch.master_key, content.bytes(), checksum, batch.manifest_files);
  if (!minted.ok()) {
    return reported(batch, Counter::Failed, name,
                    BatchEntryOutcome::failed(name, display(minted.error())));
  }
  std::string file_id = std::move(minted).value();

  BlobStore store = BlobStore::Reused;
  auto present = blob_exists(batch.storage, file_id);
  if (!present.ok() || !*present) {
    // A failed probe is no answer: the write decides.
    auto sealed = content.seal(batch.master_key);  // in place: one copy in memory
    if (!sealed.ok()) {
      return reported(
          batch, Counter::Failed, name,
          BatchEntryOutcome::failed(name, encryption_failed_reason(display(sealed.error()))));
    }
    auto written = put_blob(batch.storage, file_id, *sealed);
    if (!written.ok()) {
      return reported(
          batch, Counter::Failed, name,
          BatchEntryOutcome::failed(name, upload_failed_reason(display(written.error()))));
    }
    // The write's own answer replaces the assumption of reuse, and it decides below between the
    // uploaded and the reused outcome.
    store = *written;
  }
  // Drops the file's bytes as soon as they are stored, since several tasks may each hold a whole
  // file.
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
  staged.outcome = store == BlobStore::Written
                       ? BatchEntryOutcome::uploaded(file_id, name, size)
                       : BatchEntryOutcome::blob_reused(file_id, name, size);
  // Must come before the move below, which may empty the entry; the engine ignores the returned
  // result.
  batch.reporter.finish(Counter::None, name, staged.outcome, &staged);
  return BatchEntryResult{BatchEntryResult::Case::Staged, std::move(staged)};
}

}  // namespace tavilund
