// ObjectStore: the narrow set of operations the workspace performs on its
// bucket, as one interface. S3Storage (s3/s3_storage.hpp) is the store on an
// S3-compatible service; MemoryStore (s3/memory_store.hpp) is its twin in
// memory for tests of the logic above. tests/store runs one table of
// behaviours against both, against moto and the Ceph gateway, so the twin
// keeps to what the real services do.
//
// Keys are complete and relative to the bucket (".tavilund/manifest.enc").
// Every result is a value or an S3Error:
//   NotFound(key)     the object does not exist
//   Conflict          a write condition did not hold (412)
//   TooLarge          a body larger than a read's ReadLimit: that limit's
//                     refusal (s3/read_limits.hpp), never retried
//   OperationFailed   anything else, with its user-facing text
// Above the storage layer nobody sees an HTTP status.
//
// The free functions at the end are the call forms the workspace uses; each
// is one operation of the interface. S3Storage has its own forms of the same
// names (s3/object_io.hpp, s3/object_listing.hpp), which the interface's
// operations on it run: a call on an S3Storage does the same by either road.
//
// Thread-safety: every operation of every store may run at once from any
// number of threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "lib/time.hpp"
#include "s3/body_source.hpp"
#include "s3/put_body.hpp"
#include "s3/read_limits.hpp"
#include "s3/s3_options.hpp"
#include "s3/service_quirks.hpp"

namespace tavilund {

// What the service said of a write it stored.
struct WriteReceipt {
  std::string etag;  // the stored object's entity tag as the answer gave it; "" when none
  // The answer's Date header (the service's clock when it stored the object);
  // none when the answer gave no date, or the write was found done by a read.
  std::optional<UtcTime> answered_at;
};

struct ConditionalGetResult {
  struct NotModified {};
  struct Modified {
    Bytes body;
    std::string etag;  // the ETag header exactly as received; "" when absent
  };
  std::variant<NotModified, Modified> v;

  bool not_modified() const { return std::holds_alternative<NotModified>(v); }
  Modified& modified() { return std::get<Modified>(v); }
  const Modified& modified() const { return std::get<Modified>(v); }
};

// The outcome of a conditional write that the service did not refuse.
enum class ConditionalWrite {
  Written,         // the condition held and the object was stored
  NotImplemented,  // the service does not do conditional writes (501), or the
                   // tag is empty so there is nothing to match: nothing stored
};

struct HeadObjectResult {
  bool exists = false;
  std::string etag;  // the ETag header as received; "" when absent or not found
  // The object's last change (its Last-Modified, whole seconds) and the
  // store's clock when it answered (its Date): what an age is measured by,
  // so that no member's clock decides it. Absent when the answer gave none.
  std::optional<UtcTime> last_modified;
  std::optional<UtcTime> answered_at;
};

// A whole object with what the answer said of it: its entity tag, its last
// change and the store's clock at the answer (see HeadObjectResult).
struct DatedObject {
  Bytes body;
  std::string etag;  // as received; "" when absent
  std::optional<UtcTime> last_modified;
  std::optional<UtcTime> answered_at;
};

enum class ConditionalDelete {
  Deleted,  // the service deleted the object (or answered as if it had)
  Gone,     // no object under the key
  Changed,  // the object no longer carries the tag: nothing deleted
};

struct ListedObject {
  std::string key;                       // the full key as listed
  std::optional<UtcTime> last_modified;  // whole seconds (fraction dropped);
                                         // absent when not listed or not a date
  std::string etag;                      // the entity tag as listed; "" when not listed
  // The store's clock when it answered the page that listed the object (its
  // Date header): what last_modified is to be measured against. Absent when
  // the answer gave no date.
  std::optional<UtcTime> listed_at;
  std::uint64_t size = 0;  // its length in bytes as listed; 0 when not listed
  friend bool operator==(const ListedObject&, const ListedObject&) = default;
};

struct CappedObject {
  Bytes body;                // the whole object; empty when over_cap
  std::uint64_t length = 0;  // the object's full length in bytes
  bool over_cap = false;     // length > cap: the body was not kept
};

// How a write depends on what the key holds.
enum class PutMode {
  Overwrite,   // stored whatever the key holds
  CreateOnly,  // stored only while the key is free (If-None-Match "*")
  IfMatch,     // stored only while the object carries the given tag
};

struct PutRequest {
  PutMode mode = PutMode::Overwrite;
  std::string_view etag;  // IfMatch: the tag the object must carry
  bool once = false;      // Overwrite: one attempt, without any retry
  // CreateOnly: sent whatever the handle knows of the service, and a service
  // without create-only writes (501) is a failure rather than NotImplemented.
  bool required = false;
};

class ObjectStore {
 public:
  virtual ~ObjectStore() = default;

  // The attempt counts and waits the callers' own retry loops follow.
  virtual const S3ClientOptions& options() const = 0;
  // What is known of the service's differences (s3/service_quirks.hpp).
  virtual ServiceQuirks& quirks() const = 0;

  // The whole object, refused when larger than `limit`; NotFound when absent.
  // `etag`, when given, receives the answer's ETag ("" when none).
  virtual Result<Bytes, S3Error> get(std::string_view key, const ReadLimit& limit,
                                     std::string* etag) const = 0;
  // get, with the object's last change and the store's clock at the answer.
  virtual Result<DatedObject, S3Error> get_dated(std::string_view key,
                                                 const ReadLimit& limit) const = 0;
  // The object unless it is longer than `cap` (then only its length).
  virtual Result<CappedObject, S3Error> get_capped(std::string_view key,
                                                   std::uint64_t cap) const = 0;
  // The object unless it still carries a given non-empty `etag` (NotModified);
  // one attempt. `answered_at` receives the store's clock at the answer.
  virtual Result<ConditionalGetResult, S3Error> get_if_changed(
      std::string_view key, std::optional<std::string_view> etag, const ReadLimit& limit,
      std::optional<UtcTime>* answered_at) const = 0;
  // exists with the tag, or exists = false when absent.
  virtual Result<HeadObjectResult, S3Error> head(std::string_view key) const = 0;

  // A write in the request's mode. Overwrite: Written, or a failure (Conflict
  // when the service answers 412). CreateOnly: Written, Conflict when the key
  // is taken, NotImplemented when the service has no create-only writes (a
  // failure when the request says the condition is required).
  // IfMatch: Written, Conflict when the object carries another tag or is
  // gone, NotImplemented for an empty tag or a service without them.
  virtual Result<ConditionalWrite, S3Error> put(std::string_view key, ByteView body,
                                                const PutRequest& request,
                                                WriteReceipt* receipt) const = 0;
  // put, with a body made as it is sent (s3/body_source.hpp): every attempt
  // takes a fresh pass of `body`. A pass that fails stores nothing and ends
  // the write at once with a final OperationFailed (never retried); the
  // source itself knows why. A write whose answer was lost is found done
  // when the object there is one the source vouches for.
  virtual Result<ConditionalWrite, S3Error> put_stream(std::string_view key, const BodySource& body,
                                                       const PutRequest& request,
                                                       WriteReceipt* receipt) const = 0;
  // Copies `source_key` over `target_key` on the service while the source
  // carries `source_etag` (and, with a non-empty `target_etag`, the target
  // carries that). Returns the target's new tag; NotFound(source_key) when
  // the source is gone; Conflict when a condition does not hold. A non-zero
  // `within` bounds the waiting of the whole call, every attempt and retry
  // included: no attempt is sent once it has passed (a caller whose right to
  // copy lasts only so long).
  virtual Result<WriteReceipt, S3Error> copy(std::string_view source_key,
                                             std::string_view target_key,
                                             std::string_view source_etag,
                                             std::string_view target_etag,
                                             std::chrono::milliseconds within) const = 0;

  // Done, also when nothing was there.
  virtual Status<S3Error> remove(std::string_view key) const = 0;
  // remove in one attempt, without any retry: for a delete that must never
  // reach the service twice (an earlier attempt that lands late would delete
  // what was written in between).
  virtual Status<S3Error> remove_once(std::string_view key) const = 0;
  // Deletes only while the object carries `etag` (an empty tag: without a
  // condition). A service may ignore the condition (Ceph RGW does).
  virtual Result<ConditionalDelete, S3Error> remove_if_match(std::string_view key,
                                                             std::string_view etag) const = 0;

  // Every object whose key begins with `prefix`, in key order, page after page.
  virtual Result<std::vector<ListedObject>, S3Error> list(std::string_view prefix) const = 0;
};

// The call forms of the operations above, named as S3Storage's own.
inline Result<Bytes, S3Error> get_object(const ObjectStore& store, std::string_view key,
                                         const ReadLimit& limit, std::string* etag = nullptr) {
  return store.get(key, limit, etag);
}

inline Result<DatedObject, S3Error> get_object_dated(const ObjectStore& store, std::string_view key,
                                                     const ReadLimit& limit) {
  return store.get_dated(key, limit);
}

inline Result<CappedObject, S3Error> get_object_capped(const ObjectStore& store,
                                                       std::string_view key, std::uint64_t cap) {
  return store.get_capped(key, cap);
}

inline Result<ConditionalGetResult, S3Error> get_object_if_changed(
    const ObjectStore& store, std::string_view key, std::optional<std::string_view> etag,
    const ReadLimit& limit, std::optional<UtcTime>* answered_at = nullptr) {
  return store.get_if_changed(key, etag, limit, answered_at);
}

inline Result<HeadObjectResult, S3Error> head_object(const ObjectStore& store,
                                                     std::string_view key) {
  return store.head(key);
}

// put or put_stream, as the body is held.
inline Result<ConditionalWrite, S3Error> put_body(const ObjectStore& store, std::string_view key,
                                                  const PutBody& body, const PutRequest& request,
                                                  WriteReceipt* receipt) {
  if (body.source() != nullptr) return store.put_stream(key, *body.source(), request, receipt);
  return store.put(key, body.bytes(), request, receipt);
}

// An overwrite, or with `create_only` a required create-only write.
Status<S3Error> put_object(const ObjectStore& store, std::string_view key, const PutBody& body,
                           bool create_only, WriteReceipt* receipt = nullptr);

Status<S3Error> put_object_once(const ObjectStore& store, std::string_view key, ByteView body,
                                WriteReceipt* receipt = nullptr);

inline Result<ConditionalWrite, S3Error> put_object_if_absent(const ObjectStore& store,
                                                              std::string_view key,
                                                              const PutBody& body,
                                                              WriteReceipt* receipt = nullptr) {
  return put_body(store, key, body, PutRequest{PutMode::CreateOnly, {}, false, false}, receipt);
}

inline Result<ConditionalWrite, S3Error> put_object_if_match(const ObjectStore& store,
                                                             std::string_view key,
                                                             const PutBody& body,
                                                             std::string_view etag,
                                                             WriteReceipt* receipt = nullptr) {
  return put_body(store, key, body, PutRequest{PutMode::IfMatch, etag, false, false}, receipt);
}

inline Result<WriteReceipt, S3Error> copy_object(const ObjectStore& store,
                                                 std::string_view source_key,
                                                 std::string_view target_key,
                                                 std::string_view source_etag,
                                                 std::string_view target_etag = {},
                                                 std::chrono::milliseconds within = {}) {
  return store.copy(source_key, target_key, source_etag, target_etag, within);
}

inline Status<S3Error> delete_object(const ObjectStore& store, std::string_view key) {
  return store.remove(key);
}

inline Status<S3Error> delete_object_once(const ObjectStore& store, std::string_view key) {
  return store.remove_once(key);
}

inline Result<ConditionalDelete, S3Error> delete_object_if_match(const ObjectStore& store,
                                                                 std::string_view key,
                                                                 std::string_view etag) {
  return store.remove_if_match(key, etag);
}

inline Result<std::vector<ListedObject>, S3Error> list_prefix(const ObjectStore& store,
                                                              std::string_view prefix) {
  return store.list(prefix);
}

}  // namespace tavilund
