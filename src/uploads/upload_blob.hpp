// Storing an upload's blob, ".tavilund/files/<id>". Identifiers come from the
// key and a file's first content, while check-in replaces a blob in place, so
// a blob already under a freshly minted identifier is reused only when its
// decrypted content has the upload's SHA-256, and only while it is young
// (usable_as_found): a clean-up may have judged an older one an orphan, and
// its delete by that blob's tag may still be on its way. Any other blob there
// (a stale orphan, an old one, a deleted file's retired object) is replaced:
// with a write conditional on the entity tag just read, which gives the key a
// tag no delete on its way names. A new blob is written create-only.
//
// The create-only write is the probe: the sealed blob goes out at once, and
// only a refusal reads what is there. (A store whose service has no
// create-only writes looks first (HEAD) and writes plainly: s3/object_store.hpp.)
//
// Every decision is made from what the bucket holds, never from the
// identifier alone: no outcome leaves an entry's blob holding another
// version's content.
//
// The sealed form is held in memory or made as it is sent (s3/put_body.hpp).
//
// Thread-safety: any number of calls may run at once on one storage handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/master_key.hpp"
#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "lib/time.hpp"
#include "manifest/staleness.hpp"
#include "s3/object_store.hpp"
#include "s3/put_body.hpp"

namespace tavilund {

// What the bucket holds under an identifier, judged by content.
struct BlobState {
  enum class Kind {
    Absent,   // no object
    Matches,  // its decrypted content has the expected SHA-256
    Stale,    // another content, or one that does not open under the key
  };
  Kind kind = Kind::Absent;
  std::string etag;  // of the object judged ("" when absent or not given)
  // How old the store's own dates put the object judged: the answer's Date
  // against its Last-Modified. None when the answer did not give both.
  std::optional<Duration> age;
};

// How much younger than a clean-up's age for orphaned blobs
// (manifest/staleness.hpp kOrphanBlobStaleAge) a blob must be for an upload
// to name it as it stands.
inline constexpr Duration kBlobUseMargin = Duration::from_seconds(300);
// A blob found under the identifier, by the store's dates (which may be off
// by kStoreClockMargin): no clean-up can have judged it an orphan yet.
inline constexpr Duration kFoundBlobUseAge = Duration::from_seconds(
    kOrphanBlobStaleAge.seconds - kStoreClockMargin.seconds - kBlobUseMargin.seconds);
// A blob this member wrote, by its own steady clock since the write was sent.
inline constexpr Duration kWrittenBlobUseAge =
    Duration::from_seconds(kOrphanBlobStaleAge.seconds - kBlobUseMargin.seconds);

// True when an entry about to be committed may name a blob judged `state`
// that this member did not write: it holds the content, and its age is known
// and under kFoundBlobUseAge.
bool usable_as_found(const BlobState& state);

// Reads the blob and judges it against `checksum` (64 lower-case hex digits)
// of content whose sealed form is `sealed_size` bytes long (content + 112):
// a blob of another length cannot hold that content, and one announced
// longer is judged Stale without a byte of it read. Returns the state, or
// the S3Error of a failed read.
Result<BlobState, S3Error> judge_blob(const ObjectStore& storage, const MasterKey& key,
                                      std::string_view file_id, std::string_view checksum,
                                      std::uint64_t sealed_size);

// The same judgement after a write or a check: a blob that still carries
// `known_etag` (not empty) is taken to hold what it held then without being
// read again. One HEAD, and a read only when the tag changed.
Result<BlobState, S3Error> rejudge_blob(const ObjectStore& storage, const MasterKey& key,
                                        std::string_view file_id, std::string_view checksum,
                                        std::uint64_t sealed_size, std::string_view known_etag);

// How an upload is to store a blob the create-only write could not store.
struct BlobPlan {
  enum class Kind {
    Reuse,    // the blob there holds this content, usable as found: nothing is written
    Create,   // no blob there (it vanished since): a create-only write
    Replace,  // another blob, or this content too old to use as found: replaced
  };
  Kind kind = Kind::Create;
  std::string etag;  // Reuse: the blob's tag; Replace: the tag the write is conditional on
};

enum class BlobStore {
  Written,  // this call stored the blob
  Reused,   // a blob holding this content was already there
};

struct StoredBlob {
  BlobStore store = BlobStore::Written;
  std::string etag;  // the blob's entity tag as written or judged ("" when not given)
};

// The first step of storing a sealed blob: either it is stored already, or
// the plan says what the bucket holds under the identifier.
struct BlobOpening {
  std::optional<StoredBlob> stored;
  BlobPlan plan;  // when not stored: Reuse, Create (the blob vanished) or Replace
};

// Writes `sealed` create-only: done, or refused because a blob is there,
// which is then judged (Reuse, Replace, or Create when it vanished meanwhile).
// Returns the opening, the S3Error of the write, or that of the read of a
// refusing blob (nothing was stored then).
Result<BlobOpening, S3Error> open_blob(const ObjectStore& storage, const MasterKey& key,
                                       std::string_view file_id, std::string_view checksum,
                                       const PutBody& sealed);

// Carries out `plan` (not Reuse) with the sealed content. A write refused
// because the object appeared or changed meanwhile is judged again: a blob
// that now matches (usable as found) is Reused, any other is replaced; after
// two refusals the Conflict stands. Returns the stored blob, or the S3Error of a write.
Result<StoredBlob, S3Error> write_blob(const ObjectStore& storage, const MasterKey& key,
                                       std::string_view file_id, std::string_view checksum,
                                       const PutBody& sealed, BlobPlan plan);

// open_blob, then write_blob unless the blob is stored or reused.
Result<StoredBlob, S3Error> store_blob(const ObjectStore& storage, const MasterKey& key,
                                       std::string_view file_id, std::string_view checksum,
                                       const PutBody& sealed);

}  // namespace tavilund
