/*
 * Stores a sealed blob under a file identifier while avoiding needless or blind overwrites. A plan
 * is made first from what the store holds now: create, reuse or replace. The write then carries it
 * out, and when another writer interferes, the blob is judged afresh and the plan rebuilt for one
 * more try. The entity tag read with a blob travels in the plan, tying a replacement to the very
 * object that was judged.
 */
#include "sync/upload_blob.hpp"

#include <optional>
#include <utility>

#include "crypto/envelope.hpp"
#include "crypto/sha256.hpp"
#include "s3/object_io.hpp"
#include "s3/object_listing.hpp"
#include "sync/detail/lock_steps.hpp"

namespace tavilund {
namespace {

// Writes allowed per store_blob: the first, and one more after a refusal.
constexpr int kBlobWriteRounds = 2;

// Compares the hash of the decrypted content, not the sealed bytes. A blob that does not open with
// this key counts as not holding the content, so it is judged stale rather than reported as an
// error.
bool holds(const Bytes& sealed, const MasterKey& key, std::string_view checksum) {
  auto plain = decrypt_envelope(sealed, key);
  return plain.ok() && sha256_hex(ByteView(*plain)) == checksum;
}

}  // namespace

Result<BlobState, S3Error> judge_blob(const S3Storage& storage, const MasterKey& key,
                                      std::string_view file_id, std::string_view checksum) {
  auto read =
      get_object_if_changed(storage, detail::blob_key(file_id), std::nullopt, kBlobReadLimit);
  if (!read.ok()) {
    // Only a missing object means Absent; other read failures go to the caller, so an outage is
    // not mistaken for a free key.
    if (read.error().is_not_found()) return BlobState{BlobState::Kind::Absent, {}};
    return err(std::move(read).error());
  }
  // No earlier tag was sent, so a "not modified" answer carries no body to judge and is treated as
  // a failed read.
  if (read->not_modified()) return err(S3Error::operation_failed("response error"));
  ConditionalGetResult::Modified& object = read->modified();
  const bool same = holds(object.body, key, checksum);
  return BlobState{same ? BlobState::Kind::Matches : BlobState::Kind::Stale,
                   std::move(object.etag)};
}

Result<BlobState, S3Error> rejudge_blob(const S3Storage& storage, const MasterKey& key,
                                        std::string_view file_id, std::string_view checksum,
                                        std::string_view known_etag) {
  TAVI_TRY(const HeadObjectResult head, head_object(storage, detail::blob_key(file_id)));
  if (!head.exists) return BlobState{BlobState::Kind::Absent, {}};
  // An equal tag spares the download and decryption. known_etag must therefore come from a blob
  // already found to match this checksum, because Matches is returned here without looking at the
  // content. The empty check stops two missing tags from counting as equal.
  if (!known_etag.empty() && head.etag == known_etag) {
    return BlobState{BlobState::Kind::Matches, head.etag};
  }
  return judge_blob(storage, key, file_id, checksum);
}

BlobPlan plan_blob(const S3Storage& storage, const MasterKey& key, std::string_view file_id,
                   std::string_view checksum) {
  auto probe = head_object(storage, detail::blob_key(file_id));
  // A failed probe is no answer: the create-only write decides.
  if (!probe.ok() || !probe->exists) return BlobPlan{BlobPlan::Kind::Create, {}};
  auto judged = judge_blob(storage, key, file_id, checksum);
  // A blob that exists but cannot be judged does not stop the upload: it is to be replaced,
  // conditional on the tag the probe saw.
  if (!judged.ok()) return BlobPlan{BlobPlan::Kind::Replace, probe->etag};
  switch (judged->kind) {
    case BlobState::Kind::Absent:
      // The blob vanished between the probe and the read.
      return BlobPlan{BlobPlan::Kind::Create, {}};
    case BlobState::Kind::Matches:
      return BlobPlan{BlobPlan::Kind::Reuse, std::move(judged->etag)};
    case BlobState::Kind::Stale:
      return BlobPlan{BlobPlan::Kind::Replace, std::move(judged->etag)};
  }
  return BlobPlan{BlobPlan::Kind::Replace, probe->etag};
}

Result<StoredBlob, S3Error> write_blob(const S3Storage& storage, const MasterKey& key,
                                       std::string_view file_id, std::string_view checksum,
                                       ByteView sealed, BlobPlan plan) {
  const std::string blob = detail::blob_key(file_id);
  // Each pass returns or sets a new plan. With a limit of 2, a conflict in round 1 leads to a
  // fresh judgement and perhaps a second write; a conflict in round 2 is returned as the error.
  // Errors other than conflicts end the loop at once.
  for (int round = 1;; ++round) {
    StoredBlob stored;
    Status<S3Error> written = kOk;
    switch (plan.kind) {
      case BlobPlan::Kind::Reuse:
        return StoredBlob{BlobStore::Reused, std::move(plan.etag)};
      case BlobPlan::Kind::Create:
        written = put_object(storage, blob, sealed, true, &stored.etag);
        break;
      case BlobPlan::Kind::Replace: {
        auto conditional = put_object_if_match(storage, blob, sealed, plan.etag, &stored.etag);
        if (!conditional.ok()) {
          written = err(std::move(conditional).error());
        } else if (*conditional == ConditionalWrite::NotImplemented) {
          // No conditional writes here (or no tag to match): a plain write.
          written = put_object(storage, blob, sealed, false, &stored.etag);
        }
        break;
      }
    }
    if (written.ok()) return stored;
    if (!written.error().is_conflict() || round >= kBlobWriteRounds) {
      return err(std::move(written).error());
    }
    // Another writer got there first: judge what it left.
    TAVI_TRY(BlobState now, judge_blob(storage, key, file_id, checksum));
    switch (now.kind) {
      case BlobState::Kind::Absent:
        plan = BlobPlan{BlobPlan::Kind::Create, {}};
        break;
      case BlobState::Kind::Matches:
        // The other writer stored the same content, so its blob and tag serve and nothing more is
        // written.
        return StoredBlob{BlobStore::Reused, std::move(now.etag)};
      case BlobState::Kind::Stale:
        plan = BlobPlan{BlobPlan::Kind::Replace, std::move(now.etag)};
        break;
    }
  }
}

Result<StoredBlob, S3Error> store_blob(const S3Storage& storage, const MasterKey& key,
                                       std::string_view file_id, std::string_view checksum,
                                       ByteView sealed) {
  return write_blob(storage, key, file_id, checksum, sealed,
                    plan_blob(storage, key, file_id, checksum));
}

}  // namespace tavilund
