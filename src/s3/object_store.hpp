// ObjectStore: the operations the workspace performs on its bucket, as one
// interface, and the one road to storage above this layer. S3Storage
// (s3/s3_storage.hpp) is the store on an S3-compatible service; MemoryStore
// (s3/memory_store.hpp) is its twin in memory for tests of the logic above.
// tests/store runs one table of behaviours against both, against moto and the
// Ceph gateway, so the twin keeps to what the real services do.
//
// Keys are complete and relative to the bucket (".tavilund/manifest.enc").
// Every result is a value or an S3Error:
//   NotFound(key)     the object does not exist
//   Conflict          a write condition did not hold
//   TooLarge          a body larger than a read's ReadLimit: that limit's
//                     refusal (s3/read_limits.hpp), never retried
//   OperationFailed   anything else, with its user-facing text
// Above the storage layer nobody sees an HTTP status, and nobody needs to know
// what the service underneath can do: every promise below holds on every
// store. Where a service lacks a write condition (it answers 501, or a probe
// found that it ignores it: s3/store_forms.hpp), the store learns that once
// and keeps the condition itself, by a look right before a plain write, and
// says so in the write's outcome (ConditionalWrite::Looked). The retries, the
// pauses between attempts and what is known of the service all live inside
// the store.
//
// The free functions at the end are the call forms the workspace uses; each
// is one operation of the interface.
//
// Thread-safety: every operation of every store may run at once from any
// number of threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/bytes.hpp"
#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "lib/time.hpp"
#include "s3/put_body.hpp"
#include "s3/read_limits.hpp"

namespace tavilund {

class ServiceQuirks;     // s3/service_quirks.hpp
struct S3ClientOptions;  // s3/s3_options.hpp
struct StoreForms;       // s3/store_forms.hpp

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

// How a conditional write that was stored kept its condition.
enum class ConditionalWrite {
  // The service checked the condition as it stored the object: no other
  // write came between the check and the write.
  Written,
  // The service does not check such a condition, so the store checked it
  // itself with a look right before a plain write (or, for an IfMatch write
  // naming no tag and no StillCheck, had nothing to look for and wrote
  // plainly). Another member's write may land between the look and this
  // write: a caller whose safety rests on the condition reads the object back.
  Looked,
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

// What a release (ObjectStore::release) came to.
enum class Release {
  Released,  // deleted, or overwritten with the marker (or found holding it already)
  Gone,      // no object under the key
  Changed,   // the object carries another tag: nothing done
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

// Where one listing request (ObjectStore::list_from) starts.
struct ListFrom {
  std::string_view start_after;  // the keys after this one ("": from the first)
  std::string_view token;        // a page's ListedPage::next: its continuation ("": none);
                                 // where given, start_after is not sent
  int max_keys = 0;              // at most this many objects (0: the service's page)
};

// One page of a listing.
struct ListedPage {
  std::vector<ListedObject> objects;  // in key order
  // Where the listing goes on after this page, for ListFrom::token; "" when
  // nothing more comes.
  std::string next;
};

// How a listing after its first page is carried out (ObjectStore::list_rest).
struct RangedListing {
  // Keys at which the key space after the first page is cut into ranges
  // (k_i, k_{i+1}], each listed by itself, side by side: in any order,
  // duplicates allowed; keys at or before the first page's last key are left
  // out. Where they come from decides only how many pages a range takes,
  // never which keys are listed.
  std::vector<std::string> cuts;
  std::size_t in_flight = 1;  // ranges listed at once (0 counts as 1)
  int max_keys = 0;           // each request's page (0: the service's)
};

struct CappedObject {
  Bytes body;                // the whole object; empty when over_cap
  std::uint64_t length = 0;  // the object's full length in bytes
  bool over_cap = false;     // length > cap: the body was not kept
};

// How a write depends on what the key holds.
enum class PutMode {
  Overwrite,   // stored whatever the key holds
  CreateOnly,  // stored only while the key is free
  IfMatch,     // stored only while the object carries the given tag
};

// How a store that must keep an IfMatch write's (or delete's) condition itself
// tells that the object is still the one the caller's read found, where the
// tag alone cannot tell it (no tag was given, or the caller knows more of
// the bytes than a tag says): it reads the object (no more than `limit`) and
// asks `is_still` of its bytes (null when there is no object).
struct StillCheck {
  ReadLimit limit;
  std::function<bool(const Bytes* found)> is_still;
};

// The pause after an update's write that the store kept by a look, before
// it is read back (ObjectStore::update).
inline constexpr std::chrono::milliseconds kUpdateConfirmPause{100};
// How a release that nothing but a look checked is confirmed, and what it
// fails with when a read still shows the object (ObjectStore::release).
inline constexpr int kReleaseConfirmReads = 3;
inline constexpr std::chrono::milliseconds kReleaseConfirmPause{100};
inline constexpr std::string_view kStillThereText =
    "the storage still shows the object after deleting it";

struct PutRequest {
  PutMode mode = PutMode::Overwrite;
  std::string_view etag;  // IfMatch: the tag the object must carry
  // IfMatch, where the store keeps the condition itself: with a check, the
  // look is a read that the check judges; without, a HEAD whose tag must be
  // `etag` (and an empty `etag` leaves nothing to look for).
  const StillCheck* still = nullptr;
};

// What a service did with one write whose condition was sent as it is: the
// store's side of ObjectStore::put, which only stores implement and call.
enum class ServiceWrite {
  Stored,          // stored (for a condition: it held, or the service ignores it)
  NotImplemented,  // the service does not do that condition (501): nothing stored
};

// A write to a key of its own (ObjectStore::put_to_fresh_key).
struct FreshKeyWrite {
  std::string key;
  WriteReceipt receipt;
};

// An object as one read found it, for an update made on that read.
struct ReadObject {
  std::optional<Bytes> body;  // none: there was no object
  std::string etag;           // the read's tag; "" when the answer gave none
};

// An update's change: the object as read (null when absent) to the bytes to
// write, or an error that ends the update with nothing written.
using UpdateChange = std::function<Result<Bytes, S3Error>(const Bytes* current)>;
// Whether `found`, the object as a read after an update's write found it,
// still holds what the update wrote (`written`): a later writer's update of
// it may hold it too.
using UpdateHeld = std::function<bool(const Bytes& written, const Bytes& found)>;

// A measurement of how the service treats the write conditions the store's
// promises rest on (s3/write_conditions.hpp), in three rounds beside which a
// caller may send requests of its own. What a round measures is put to work on
// its store as soon as the round ends (s3/store_forms.hpp's rules: a
// measurement may make a store rely on a condition, a kept form only ever
// makes it more careful).
class FormsProbe {
 public:
  virtual ~FormsProbe() = default;
  virtual void write_scratch() = 0;    // round 1
  virtual void test_conditions() = 0;  // round 2
  // Round 3; returns the measurement (Unknown where a request failed). Call
  // once, after test_conditions(). `before_removal`, when set, is called
  // before the scratch objects are deleted (their removal can then go beside
  // the caller's own last requests, where it would otherwise run alone).
  virtual StoreForms clean_up(const std::function<void()>& before_removal) = 0;
};

class ObjectStore {
 public:
  virtual ~ObjectStore() = default;

  // --- Reads ---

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
  // Every object whose key begins with `prefix`, in key order, page after
  // page: list_from from the first key (the service's page), then on from
  // each page's continuation until a page ends the listing, so a listing of
  // one page is one request. A failure of any page is that failure, and
  // nothing is returned.
  Result<std::vector<ListedObject>, S3Error> list(std::string_view prefix) const;
  // The first page of that listing, of at most `max_keys` objects: one request.
  virtual Result<std::vector<ListedObject>, S3Error> list_page(std::string_view prefix,
                                                               int max_keys) const = 0;
  // One page of the objects whose key begins with `prefix`, from where `from`
  // says: one request. A page that claims more without saying where it goes
  // on, or whose continuation is the one it was asked with, is
  // OperationFailed instead of a page that ends the listing.
  virtual Result<ListedPage, S3Error> list_from(std::string_view prefix,
                                                const ListFrom& from) const = 0;
  // Every object of the listing whose first page (list_from with no start,
  // of `how.max_keys`) was `first`, first's own included: what list() gives,
  // in key order, however the keys look. The rest comes range by range, as
  // `how` cuts it, each range paging on by itself until it has passed its
  // upper cut (the last range: to the end), keys beyond the cut being left to
  // the next range. Every object carries the Date of the page that listed
  // it. A failure of any page is that failure, and nothing is returned.
  Result<std::vector<ListedObject>, S3Error> list_rest(std::string_view prefix, ListedPage first,
                                                       const RangedListing& how) const;

  // --- Writes ---

  // A write in the request's mode; never "not implemented", on any store:
  //   Overwrite   Written, or a failure (Conflict when the service answers 412)
  //   CreateOnly  Written; Looked where the service keeps no create-only
  //               writes (a HEAD found the key free right before a plain
  //               write); Conflict when the key is taken
  //   IfMatch     Written; Looked where the service keeps no If-Match writes
  //               or `etag` is empty (PutRequest says how the store looks);
  //               Conflict when the object carries another tag, another
  //               body (by the StillCheck) or is gone
  // A look that fails is the failure. A 501 to a condition teaches the store
  // that the service lacks it, for every later write.
  // The body is bytes in memory, sent again by every attempt, or a source
  // made as it is sent (s3/put_body.hpp), of which every attempt takes a
  // fresh pass: a pass that fails stores nothing and ends the write at once
  // with a final OperationFailed (the source itself knows why), and a write
  // whose answer was lost is found done when the object there is one the
  // source vouches for.
  Result<ConditionalWrite, S3Error> put(std::string_view key, const PutBody& body,
                                        const PutRequest& request, WriteReceipt* receipt) const;

  // Writes `body` under a key of its own for each attempt (`next_key()` names
  // it), each attempt sent once without any retry, so that an attempt which
  // reaches the service late can only land on a key no other attempt wrote.
  // An attempt that failed in a way another may mend is followed, after the
  // store's back-off, by the next attempt to the next key, up to the store's
  // attempt count, with the retry diagnostic (s3/with_retry.hpp) before the
  // last. Returns the key written and the write's receipt, or the last
  // attempt's failure.
  Result<FreshKeyWrite, S3Error> put_to_fresh_key(const std::function<std::string()>& next_key,
                                                  ByteView body) const;

  // Reads the object (no more than `limit`) and writes what `change` makes of
  // it, conditional on that read: IfMatch its tag (with a StillCheck that the
  // bytes are the ones read), or CreateOnly where it was absent. A write
  // refused because another writer changed the object since the read runs the
  // step again from a fresh read, after a contention pause (s3/backoff.hpp),
  // up to `steps` steps in all. `ahead`, when given, is a read made earlier:
  // the first step writes on it instead of reading (its condition still
  // decides). A write the store kept by a look (ConditionalWrite::Looked),
  // where another writer's may land right after it, is read back after
  // kUpdateConfirmPause: a step whose object no longer holds what it wrote
  // (`held`; without it, the bytes written exactly) counts as refused, as
  // does one whose object is gone; a read-back that fails confirms it (it
  // shows nothing of another writer). Returns ok; the read's error
  // (not-found excepted: an absent object), the change's, or the write's;
  // Conflict after `steps` refusals.
  Status<S3Error> update(std::string_view key, const ReadLimit& limit, int steps,
                         const UpdateChange& change, const ReadObject* ahead = nullptr,
                         const UpdateHeld* held = nullptr) const;

  // Copies `source_key` over `target_key` on the service while the source
  // carries `source_etag`. Returns the target's new tag; NotFound(source_key)
  // when the source is gone; Conflict when the condition does not hold.
  // Neither moto nor the Ceph gateway keeps it (tests/store says so). A
  // non-zero `within` bounds the waiting of the whole call, every attempt and
  // retry included: no attempt is sent once it has passed (a caller whose
  // right to copy lasts only so long).
  virtual Result<WriteReceipt, S3Error> copy(std::string_view source_key,
                                             std::string_view target_key,
                                             std::string_view source_etag,
                                             std::chrono::milliseconds within) const = 0;

  // --- Deletes ---

  // Done, also when nothing was there.
  virtual Status<S3Error> remove(std::string_view key) const = 0;
  // Deletes only while the object carries `etag` (an empty tag: without a
  // condition). Where the store knows the service keeps the condition of a
  // delete, that is one DELETE If-Match. Elsewhere the service may carry the
  // delete out whatever the object holds (the Ceph gateway does): with
  // `still`, the store first reads the object and deletes only what the
  // check accepts (Gone when absent, Changed when refused), by the tag of
  // that read, so that no more than a round trip separates the look from the
  // delete; without, the DELETE If-Match goes alone.
  Result<ConditionalDelete, S3Error> remove_if_match(std::string_view key, std::string_view etag,
                                                     const StillCheck* still = nullptr) const;
  // Releases the object that a read just before found carrying `etag`, so
  // that a release held back on its way for any time never removes what was
  // written since. Where the service keeps the condition of a delete, one
  // DELETE If-Match. Elsewhere the object is never deleted: it is overwritten
  // with `marker` by a write If-Match the tag (which the services keep
  // atomically), and the marker stays; a later writer takes the key by a
  // write If-Match the marker's tag. Where the service keeps no If-Match
  // writes either, a HEAD right before a DELETE If-Match: the object goes only
  // while the look finds the tag (a window of one round trip), and the
  // delete is confirmed by kReleaseConfirmReads reads kReleaseConfirmPause
  // apart, none of which may show the object (kStillThereText when one
  // does). An empty tag deletes without a condition. Returns Released (also
  // when the object already holds `marker`: another release came first),
  // Gone, Changed (nothing done), or the failure of the write, probe or
  // delete.
  Result<Release, S3Error> release(std::string_view key, std::string_view etag,
                                   ByteView marker) const;
  // True once the store knows the service keeps the condition of a delete
  // (a measurement found it kept beside a kept write condition): a delete
  // by tag removes nothing else, however late it arrives. Elsewhere what
  // release leaves (a marker, a retired object) is never deleted.
  bool keeps_delete_conditions() const;

  // --- The service's write conditions ---

  // Starts a probe of them. `kept` is an earlier session's measurement of the
  // same service (s3/store_forms.hpp): a first guess for the probe; a payload
  // form it names is taken at once.
  virtual std::unique_ptr<FormsProbe> probe_forms(const StoreForms& kept) const = 0;

 protected:
  // The service's side of the operations above, which a store implements and
  // the interface builds its promises on.

  // One write as the service takes it, its condition (CreateOnly, IfMatch with
  // a non-empty tag) sent as it is: ServiceWrite (see there), Conflict when
  // the service refused the condition, or the failure. `once`: one attempt
  // without any retry.
  virtual Result<ServiceWrite, S3Error> service_put(std::string_view key, const PutBody& body,
                                                    PutMode mode, std::string_view etag, bool once,
                                                    WriteReceipt* receipt) const = 0;
  // One DELETE If-Match `etag` (none when empty) as the service takes it; a
  // service may ignore the condition.
  virtual Result<ConditionalDelete, S3Error> service_remove_if_match(
      std::string_view key, std::string_view etag) const = 0;
  // What is known of the service's differences, learned from its answers.
  virtual ServiceQuirks& quirks() const = 0;
  // The attempt counts and waits of the store's own loops.
  virtual const S3ClientOptions& options() const = 0;

  // For a store that passes its operations on to another: the other's side.
  static Result<ServiceWrite, S3Error> service_put_of(const ObjectStore& inner,
                                                      std::string_view key, const PutBody& body,
                                                      PutMode mode, std::string_view etag,
                                                      bool once, WriteReceipt* receipt) {
    return inner.service_put(key, body, mode, etag, once, receipt);
  }
  static Result<ConditionalDelete, S3Error> service_remove_if_match_of(const ObjectStore& inner,
                                                                       std::string_view key,
                                                                       std::string_view etag) {
    return inner.service_remove_if_match(key, etag);
  }
  static ServiceQuirks& quirks_of(const ObjectStore& inner) { return inner.quirks(); }
  static const S3ClientOptions& options_of(const ObjectStore& inner) { return inner.options(); }

 private:
  // put's CreateOnly and IfMatch forms, kept by the store itself.
  Result<ConditionalWrite, S3Error> put_after_look(std::string_view key, const PutBody& body,
                                                   const PutRequest& request,
                                                   WriteReceipt* receipt) const;
  // release's reads after a delete that nothing but a look checked.
  Status<S3Error> confirm_released(std::string_view key, std::string_view etag) const;
};

// The call forms of the operations above.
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

// An overwrite, or with `create_only` a create-only write (Written and Looked
// alike are done).
Status<S3Error> put_object(const ObjectStore& store, std::string_view key, const PutBody& body,
                           bool create_only, WriteReceipt* receipt = nullptr);

inline Result<ConditionalWrite, S3Error> put_object_if_absent(const ObjectStore& store,
                                                              std::string_view key,
                                                              const PutBody& body,
                                                              WriteReceipt* receipt = nullptr) {
  return store.put(key, body, PutRequest{PutMode::CreateOnly, {}, nullptr}, receipt);
}

inline Result<ConditionalWrite, S3Error> put_object_if_match(
    const ObjectStore& store, std::string_view key, const PutBody& body, std::string_view etag,
    WriteReceipt* receipt = nullptr, const StillCheck* still = nullptr) {
  return store.put(key, body, PutRequest{PutMode::IfMatch, etag, still}, receipt);
}

inline Result<WriteReceipt, S3Error> copy_object(const ObjectStore& store,
                                                 std::string_view source_key,
                                                 std::string_view target_key,
                                                 std::string_view source_etag,
                                                 std::chrono::milliseconds within = {}) {
  return store.copy(source_key, target_key, source_etag, within);
}

inline Status<S3Error> delete_object(const ObjectStore& store, std::string_view key) {
  return store.remove(key);
}

inline Result<ConditionalDelete, S3Error> delete_object_if_match(
    const ObjectStore& store, std::string_view key, std::string_view etag,
    const StillCheck* still = nullptr) {
  return store.remove_if_match(key, etag, still);
}

// Retires the object a read just before found carrying `etag`, for good: a
// deleted file's blob or history, an orphan. It is released (see
// ObjectStore::release) with no bytes for its marker, so that where the
// service keeps no delete condition the key holds an empty object from then
// on, which no blob or history ever is: every reader takes it for none, and
// the next writer of the key writes over it If-Match its tag.
inline Result<Release, S3Error> retire_object(const ObjectStore& store, std::string_view key,
                                              std::string_view etag) {
  return store.release(key, etag, ByteView{});
}

// True for an object as retire_object leaves it where it cannot be deleted.
inline bool is_retired(const ListedObject& object) { return object.size == 0; }

inline Result<std::vector<ListedObject>, S3Error> list_prefix(const ObjectStore& store,
                                                              std::string_view prefix) {
  return store.list(prefix);
}

inline Result<ListedPage, S3Error> list_page_from(const ObjectStore& store, std::string_view prefix,
                                                  const ListFrom& from) {
  return store.list_from(prefix, from);
}

inline Result<std::vector<ListedObject>, S3Error> list_rest(const ObjectStore& store,
                                                            std::string_view prefix,
                                                            ListedPage first,
                                                            const RangedListing& how) {
  return store.list_rest(prefix, std::move(first), how);
}

}  // namespace tavilund
