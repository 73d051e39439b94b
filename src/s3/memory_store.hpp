// MemoryStore: an ObjectStore (s3/object_store.hpp) held in memory, for tests
// of the logic above the storage layer. It answers as a real service does
// wherever the workspace depends on it (tests/store holds it to that against
// moto, the Ceph gateway and Swift's S3 layer):
//   entity tags   the MD5 of the body in hexadecimal, quoted ("\"…\""); a
//                 copy keeps its source's tag
//   clock         every answer is dated by the store's clock (a receipt's
//                 answered_at, a listing's listed_at, a conditional read's
//                 answered_at); an object's last_modified is the clock at
//                 its write, in whole seconds (the fraction dropped, or
//                 rounded up where the service does so)
//   conditions    create-only and If-Match writes refused with Conflict
//                 (412); a delete by tag; a copy with a condition on its
//                 source when told so. Tags are compared in their bare
//                 form, as a handle that has learned the service's form sends
//                 them.
//   listings      key order (bytes, as S3 lists), pages of page_size keys,
//                 each object with its tag, last change and size; a page
//                 starts after its start-after key or its continuation (the
//                 last key of the page before)
//   reads         a body larger than the read's limit is its refusal
// Nothing is retried: an operation answers once. Where services differ the
// store is told which way to answer (ServiceBehaviour), and what it knows of
// the service is its quirks(), as on S3Storage: it starts knowing what a
// handle that connected (and so probed the service) knows of such a service
// (s3/store_forms.hpp), and learns the rest from its own answers. The
// promises of ObjectStore on a service that lacks a condition (the store's
// look before a plain write, the release marker) are the interface's own,
// made from the store's operations, so they are held to the same table.
//
// A test can stop one chosen operation (hold) until it lets it go, run a step
// of its own at a chosen operation or at each (at, at_each), make one fail
// (fail_next), and read
// the operations the store answered (operations): races are shown without
// waiting for time to pass.
//
// Thread-safety: every member may be used from any thread at once. A held
// operation waits without holding the store's lock, so others go on meanwhile.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/clock.hpp"
#include "s3/object_store.hpp"
#include "s3/s3_options.hpp"
#include "s3/service_quirks.hpp"

namespace tavilund {

// How the service the store stands for treats a request's condition.
enum class Condition {
  Kept,            // refused with 412 when it does not hold
  Ignored,         // carried out as if it held (answered 200)
  NotImplemented,  // answered 501
  // A delete's only: the service looks at the object's tag first (a step of
  // its own, StoreOp::DeleteLook) and refuses with 412 when the look finds
  // another, else deletes plainly whatever the key holds by then; a write
  // between the look and the delete is deleted. A probe cannot tell it from
  // Kept.
  Looked,
};

struct ServiceBehaviour {
  Condition create_only_writes = Condition::Kept;
  Condition if_match_writes = Condition::Kept;
  // Ceph RGW ignores If-Match on a DELETE; moto keeps it; Swift's S3 layer
  // keeps it by a look (Looked).
  Condition delete_conditions = Condition::Kept;
  // Neither moto nor the gateway keeps a copy's source condition
  // (x-amz-copy-source-if-match); Swift's S3 layer does.
  Condition copy_source_conditions = Condition::Ignored;
  // An object's last change in whole seconds rounded up (Swift's S3 layer),
  // instead of the fraction dropped.
  bool dates_rounded_up = false;
  std::size_t page_size = 1000;  // keys in one listing page
};

// The operations a test can name; every read is a Get, every write a Put.
// DeleteLook is the service's own look of a delete whose condition it keeps
// by a look (Condition::Looked): a step inside the Delete, between which and
// the deletion a test can act (a hold After it, or a step).
enum class StoreOp { Get, Head, Put, Copy, Delete, List, DeleteLook };

// Which operations a hold, a step or a failure applies to: `op` on `key`
// (the target of a copy, the prefix of a listing), or on any key that begins
// with `key` when `key_prefix` is set.
struct OpMatch {
  StoreOp op;
  std::string key;
  bool key_prefix = false;
};

// Before: the operation stops before it reads or changes anything. After: it
// has acted and stops before it answers (a write whose answer comes late).
enum class OpWhen { Before, After };

// One held operation. Every wait is bounded (10 s): a test whose operation
// never comes fails instead of hanging, and a hold never released lets its
// operation go after that time.
class OpHold {
 public:
  // Waits until the operation is held. Returns false on timeout.
  bool wait_reached();
  bool reached() const;
  // Lets the operation go (also when it has not come yet: it will not stop).
  void release();
  // Waits until the released operation has answered. Returns false on timeout.
  bool wait_done();

 private:
  friend class MemoryStore;
  void arrive_and_wait();
  void finish();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool released_ = false;
  bool done_ = false;
};

struct StoreOpRecord {
  StoreOp op;
  std::string key;
  friend bool operator==(const StoreOpRecord&, const StoreOpRecord&) = default;
};

class MemoryStore final : public ObjectStore {
 public:
  // `clock` dates the answers (null: the system clock) and must outlive the
  // store; `options` are handed to the callers' retry loops.
  explicit MemoryStore(ServiceBehaviour behaviour = {}, const Clock* clock = nullptr,
                       S3ClientOptions options = {});
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;
  // Lets every held operation go.
  ~MemoryStore() override;

  // The next operation that matches stops when it gets there.
  std::shared_ptr<OpHold> hold(OpMatch match, OpWhen when = OpWhen::Before);
  // Runs `step` once, on the thread of the next operation that matches.
  void at(OpMatch match, OpWhen when, std::function<void()> step);
  // Runs `step` on the thread of every operation that matches, from now on.
  void at_each(OpMatch match, OpWhen when, std::function<void()> step);
  // The next operation that matches answers `error` without acting.
  void fail_next(OpMatch match, S3Error error);
  // The operations answered so far, in the order they began.
  std::vector<StoreOpRecord> operations() const;
  std::size_t count(StoreOp op, std::string_view key_prefix = {}) const;

  Result<Bytes, S3Error> get(std::string_view key, const ReadLimit& limit,
                             std::string* etag) const override;
  Result<DatedObject, S3Error> get_dated(std::string_view key,
                                         const ReadLimit& limit) const override;
  Result<CappedObject, S3Error> get_capped(std::string_view key, std::uint64_t cap) const override;
  Result<ConditionalGetResult, S3Error> get_if_changed(
      std::string_view key, std::optional<std::string_view> etag, const ReadLimit& limit,
      std::optional<UtcTime>* answered_at) const override;
  Result<HeadObjectResult, S3Error> head(std::string_view key) const override;
  Result<std::vector<ListedObject>, S3Error> list_page(std::string_view prefix,
                                                       int max_keys) const override;
  // A page's continuation is the last key it listed.
  Result<ListedPage, S3Error> list_from(std::string_view prefix,
                                        const ListFrom& from) const override;
  Result<WriteReceipt, S3Error> copy(std::string_view source_key, std::string_view target_key,
                                     std::string_view source_etag,
                                     std::chrono::milliseconds within) const override;
  Status<S3Error> remove(std::string_view key) const override;
  // A probe of the behaviour the store was given: what a probe of such a
  // service measures, without a request.
  std::unique_ptr<FormsProbe> probe_forms(const StoreForms& kept) const override;

  // The service's side (ObjectStore), open on this type for the tests of the
  // behaviours themselves: a write's condition or a delete's as the service
  // this store stands for takes it.
  // A body made as it is sent is read whole from one pass first; the store
  // keeps nothing of a pass that fails (a final failure, as on a real
  // service).
  Result<ServiceWrite, S3Error> service_put(std::string_view key, const PutBody& body, PutMode mode,
                                            std::string_view etag, bool once,
                                            WriteReceipt* receipt) const override;
  Result<ConditionalDelete, S3Error> service_remove_if_match(std::string_view key,
                                                             std::string_view etag) const override;
  ServiceQuirks& quirks() const override { return quirks_; }
  const S3ClientOptions& options() const override { return options_; }

 private:
  struct Object {
    Bytes body;
    std::string etag;
    UtcTime last_modified;
  };
  struct Hook {
    OpMatch match;
    OpWhen when;
    std::shared_ptr<OpHold> hold;  // a hold, or
    std::function<void()> step;    // a step, or
    std::optional<S3Error> error;  // a failure (always Before)
    bool every = false;            // a step for every operation that matches
  };
  class Visit;  // one operation's pass by the hooks

  UtcTime now() const;
  // An object's last change for a write at `at`: whole seconds, rounded as
  // the service does.
  UtcTime dated(UtcTime at) const;
  // One page of at most `page_size` keys under `prefix` after `after` (none:
  // from the first).
  Result<ListedPage, S3Error> page_after(std::string_view prefix,
                                         const std::optional<std::string>& after,
                                         std::size_t page_size) const;

  ServiceBehaviour behaviour_;
  const Clock* clock_;
  S3ClientOptions options_;
  mutable ServiceQuirks quirks_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, Object, std::less<>> objects_;
  mutable std::vector<Hook> hooks_;
  mutable std::vector<std::shared_ptr<OpHold>> holds_;
  mutable std::vector<StoreOpRecord> log_;
};

}  // namespace tavilund
