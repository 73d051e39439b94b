/*
 * Stores a sealed blob under its identifier by trying a create-only write first and looking at the
 * bucket only when that is refused. A refusal leads to judge_blob, whose BlobState plan_for turns
 * into a BlobPlan; write_blob carries the plan out and goes round the same judge-and-plan step if
 * another writer interferes. Entity tags tie the steps together: the tag read while judging is the
 * one a replacement is conditional on, so a blob that changed in between is not overwritten
 * unseen.
 */
#include "uploads/upload_blob.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "crypto/envelope.hpp"
#include "crypto/sha256.hpp"
#include "manifest/object_keys.hpp"
#include "s3/object_store.hpp"

namespace tavilund {
namespace {

// Writes allowed per store_blob: the first, and one more after a refusal.
constexpr int kBlobWriteRounds = 2;

// Opens `sealed` where it lies (no second buffer of its size): the read blob
// is not needed afterwards.
bool holds(Bytes& sealed, const MasterKey& key, std::string_view checksum) {
  // Decrypts over the sealed bytes, so the caller's buffer no longer holds the blob afterwards. A
  // blob that does not open counts as other content, not as an error.
  auto plain = open_envelope_in_place(sealed, key);
  return plain.ok() && sha256_hex(ByteView(*plain)) == checksum;
}

// A matching blob that is too old, or whose age is unknown, leaves the switch by the same break as
// a stale one and is replaced under its own tag.
BlobPlan plan_for(BlobState state) {
  switch (state.kind) {
    case BlobState::Kind::Absent:
      return BlobPlan{BlobPlan::Kind::Create, {}};
    case BlobState::Kind::Matches:
      if (usable_as_found(state)) return BlobPlan{BlobPlan::Kind::Reuse, std::move(state.etag)};
      break;
    case BlobState::Kind::Stale:
      break;
  }
  return BlobPlan{BlobPlan::Kind::Replace, std::move(state.etag)};
}

StoredBlob written(WriteReceipt receipt) {
  return StoredBlob{BlobStore::Written, std::move(receipt.etag)};
}

// Both times come from the store's answer, so this machine's clock plays no part. If either is
// missing the age is unknown, which usable_as_found treats as not usable.
std::optional<Duration> age_of(const std::optional<UtcTime>& written_at,
                               const std::optional<UtcTime>& answered_at) {
  if (!written_at || !answered_at) return std::nullopt;
  return checked_diff(*answered_at, *written_at);
}

}  // namespace

bool usable_as_found(const BlobState& state) {
  return state.kind == BlobState::Kind::Matches && state.age && *state.age < kFoundBlobUseAge;
}

Result<BlobState, S3Error> judge_blob(const ObjectStore& storage, const MasterKey& key,
                                      std::string_view file_id, std::string_view checksum,
                                      std::uint64_t sealed_size) {
  const std::string blob = blob_key(file_id);
  // No more than the sealed content's length is taken in.
  const ReadLimit limit{kBlobReadLimit.object, kBlobReadLimit.kind,
                        std::min(sealed_size, kBlobReadLimit.max_bytes), kBlobReadLimit.shown};
  // The limit is the expected sealed length, so a longer blob shows up as a too-large error, while
  // a shorter one is read and fails the size comparison below.
  auto read = get_object_dated(storage, blob, limit);
  if (!read.ok()) {
    if (read.error().is_not_found()) return BlobState{BlobState::Kind::Absent, {}, {}};
    if (is_too_large(read.error(), limit)) {
      // Longer than this content sealed: another content. Its tag is what a
      // replacement is made conditional on.
      TAVI_TRY(const HeadObjectResult head, head_object(storage, blob));
      // The blob may have been deleted between the read and this HEAD; it is then absent, and
      // there is no tag to make a replacement conditional on.
      if (!head.exists) return BlobState{BlobState::Kind::Absent, {}, {}};
      return BlobState{BlobState::Kind::Stale, head.etag, {}};
    }
    return err(std::move(read).error());
  }
  DatedObject& object = read.value();
  // The length is compared first, so a blob of the wrong size is never decrypted or hashed.
  const bool same = object.body.size() == sealed_size && holds(object.body, key, checksum);
  return BlobState{same ? BlobState::Kind::Matches : BlobState::Kind::Stale, std::move(object.etag),
                   age_of(object.last_modified, object.answered_at)};
}

Result<BlobState, S3Error> rejudge_blob(const ObjectStore& storage, const MasterKey& key,
                                        std::string_view file_id, std::string_view checksum,
                                        std::uint64_t sealed_size, std::string_view known_etag) {
  TAVI_TRY(const HeadObjectResult head, head_object(storage, blob_key(file_id)));
  if (!head.exists) return BlobState{BlobState::Kind::Absent, {}, {}};
  // The empty check matters because a store may give no tag: two missing tags would compare equal
  // and pass unread content off as a match.
  if (!known_etag.empty() && head.etag == known_etag) {
    return BlobState{BlobState::Kind::Matches, head.etag,
                     age_of(head.last_modified, head.answered_at)};
  }
  return judge_blob(storage, key, file_id, checksum, sealed_size);
}

Result<BlobOpening, S3Error> open_blob(const ObjectStore& storage, const MasterKey& key,
                                       std::string_view file_id, std::string_view checksum,
                                       const PutBody& sealed) {
  WriteReceipt receipt;
  auto created = put_object_if_absent(storage, blob_key(file_id), sealed, &receipt);
  if (created.ok()) return BlobOpening{written(std::move(receipt)), {}};
  // Only a conflict means a blob is in the way; other errors say nothing about what the bucket
  // holds and go straight back to the caller.
  if (!created.error().is_conflict()) return err(std::move(created).error());
  // Refused: a blob is there, and what it holds decides.
  TAVI_TRY(BlobState there, judge_blob(storage, key, file_id, checksum, sealed.size()));
  // The plan may be Reuse with stored left empty; write_blob then returns the tag without writing.
  return BlobOpening{std::nullopt, plan_for(std::move(there))};
}

Result<StoredBlob, S3Error> write_blob(const ObjectStore& storage, const MasterKey& key,
                                       std::string_view file_id, std::string_view checksum,
                                       const PutBody& sealed, BlobPlan plan) {
  const std::string blob = blob_key(file_id);
  // With two rounds, a conflict in round 1 is judged and planned again, and a conflict in round 2
  // is returned. Counting the write in open_blob, one store_blob call can send the sealed body
  // three times, so the body must bear being sent repeatedly.
  for (int round = 1;; ++round) {
    WriteReceipt receipt;
    Status<S3Error> done = kOk;
    switch (plan.kind) {
      case BlobPlan::Kind::Reuse:
        return StoredBlob{BlobStore::Reused, std::move(plan.etag)};
      case BlobPlan::Kind::Create:
        done = put_object(storage, blob, sealed, true, &receipt);
        break;
      case BlobPlan::Kind::Replace: {
        auto conditional = put_object_if_match(storage, blob, sealed, plan.etag, &receipt);
        // Only the error is carried over; on success done keeps its initial kOk and the receipt
        // supplies the new tag.
        if (!conditional.ok()) done = err(std::move(conditional).error());
        break;
      }
    }
    if (done.ok()) return written(std::move(receipt));
    if (!done.error().is_conflict() || round >= kBlobWriteRounds) {
      return err(std::move(done).error());
    }
    // Another writer got there first: judge what it left.
    TAVI_TRY(BlobState now, judge_blob(storage, key, file_id, checksum, sealed.size()));
    if (usable_as_found(now)) return StoredBlob{BlobStore::Reused, std::move(now.etag)};
    // The next round uses the tag just read, since the old one would be refused again. A blob that
    // vanished turns the plan into Create.
    plan = plan_for(std::move(now));
  }
}

Result<StoredBlob, S3Error> store_blob(const ObjectStore& storage, const MasterKey& key,
                                       std::string_view file_id, std::string_view checksum,
                                       const PutBody& sealed) {
  TAVI_TRY(BlobOpening opening, open_blob(storage, key, file_id, checksum, sealed));
  if (opening.stored) return std::move(*opening.stored);
  return write_blob(storage, key, file_id, checksum, sealed, std::move(opening.plan));
}

}  // namespace tavilund
