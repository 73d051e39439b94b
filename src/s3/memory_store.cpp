/*
 * Answers object-store operations from a sorted in-memory map, letting a test stop, fail or extend
 * a chosen one. An operation first makes a Visit, which logs it and runs the hooks due before it;
 * then it takes the store's mutex, reads or changes the map as ServiceBehaviour says, and builds
 * its answer. The Visit is destroyed last, after the mutex is free, and runs the hooks due after
 * the operation. OpHold has a mutex of its own, and its three flags go from false to true and
 * never back, so test and operation may arrive in either order.
 */
#include "s3/memory_store.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "crypto/md5.hpp"
#include "s3/entity_tag.hpp"
#include "s3/store_forms.hpp"

namespace tavilund {
namespace {

// Bounds both sides of a hold: the test's waits and the operation's own stop. An operation that
// runs into it goes on as if released.
constexpr std::chrono::seconds kHoldTimeout{10};

std::string md5_tag_of(ByteView body) { return "\"" + md5_hex(body) + "\""; }

bool same_tag(std::string_view a, std::string_view b) { return same_etag(a, b); }

// The switch has no default, so a value outside the enumerators falls through to Unknown.
StoreForms::Condition form_of(Condition c) {
  switch (c) {
    case Condition::Kept:
    case Condition::Looked:  // the probe's DELETE is refused (412) all the same
      return StoreForms::Condition::Kept;
    case Condition::Ignored:
      return StoreForms::Condition::Ignored;
    case Condition::NotImplemented:
      return StoreForms::Condition::NotImplemented;
  }
  return StoreForms::Condition::Unknown;
}

// What a probe of a service with `b` measures. Tags are compared bare here,
// so the quoted form a handle starts with is matched.
StoreForms forms_of(const ServiceBehaviour& b) {
  // The behaviour of a copy's source condition is not put into the forms.
  StoreForms f;
  f.create_only = form_of(b.create_only_writes);
  f.if_match = form_of(b.if_match_writes);
  f.delete_if_match = form_of(b.delete_conditions);
  f.if_match_tag = StoreForms::TagForm::Quoted;
  return f;
}

// The probe of a memory store: its measurement is the behaviour it was given.
class BehaviourProbe final : public FormsProbe {
 public:
  // Keeps a reference to the store's quirks, so the probe must not outlive the store that made it.
  BehaviourProbe(ServiceQuirks& quirks, StoreForms measured, StoreForms kept)
      : quirks_(quirks), measured_(measured), kept_(kept) {}
  void write_scratch() override {}
  void test_conditions() override { apply_store_forms(quirks_, measured_, kept_); }
  // Applies the forms again, so the quirks are set even when test_conditions was not called. The
  // callback runs before that and may be empty.
  StoreForms clean_up(const std::function<void()>& before_removal) override {
    if (before_removal) before_removal();
    apply_store_forms(quirks_, measured_, kept_);
    return measured_;
  }

 private:
  ServiceQuirks& quirks_;
  const StoreForms measured_;
  const StoreForms kept_;
};

// A key shorter than the prefix gives a shorter substr and so does not match. An empty `key` with
// key_prefix set matches any key of that operation.
bool matches(const OpMatch& m, StoreOp op, std::string_view key) {
  if (m.op != op) return false;
  return m.key_prefix ? key.substr(0, m.key.size()) == m.key : key == m.key;
}

UtcTime whole_seconds(UtcTime t) { return UtcTime{t.seconds, 0}; }

// What a service that does not do a copy's condition answers it (501), as
// S3Storage gives it.
S3Error not_implemented_failure() {
  StoreFault fault;
  fault.cause = StoreFault::Cause::Status;
  fault.status = 501;
  fault.code = "NotImplemented";
  return S3Error::final_failure("HTTP 501 — the service does not implement that condition", fault);
}

}  // namespace

// The predicate is tested before any waiting, so an operation that has already arrived gives true
// at once, even if it has since been released.
bool OpHold::wait_reached() {
  std::unique_lock<std::mutex> held(mutex_);
  return changed_.wait_for(held, kHoldTimeout, [this] { return reached_; });
}

bool OpHold::reached() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return reached_;
}

// Wakes all waiters because the held operation and the test's threads share one condition
// variable; a single wake-up could go to a thread whose flag has not changed.
void OpHold::release() {
  const std::lock_guard<std::mutex> held(mutex_);
  released_ = true;
  changed_.notify_all();
}

bool OpHold::wait_done() {
  std::unique_lock<std::mutex> held(mutex_);
  return changed_.wait_for(held, kHoldTimeout, [this] { return done_; });
}

// Sets reached_ before waiting, so wait_reached can return while the operation stands here.
// wait_for gives up the hold's mutex, which lets release() in; its result is dropped because a
// timeout and a release both let the operation go.
void OpHold::arrive_and_wait() {
  std::unique_lock<std::mutex> held(mutex_);
  reached_ = true;
  changed_.notify_all();
  changed_.wait_for(held, kHoldTimeout, [this] { return released_; });
}

void OpHold::finish() {
  const std::lock_guard<std::mutex> held(mutex_);
  done_ = true;
  changed_.notify_all();
}

// Logs the operation, takes the hooks that match it, runs those that come
// before it at once and those that come after it when the operation answers.
class MemoryStore::Visit {
 public:
  // Matching hooks are collected under the store's mutex but run after it is freed, so a step may
  // call the store itself and a hold blocks only its own operation. One operation takes all the
  // hooks that match it: two one-shot hooks with the same match both go to the next operation, not
  // one each.
  Visit(const MemoryStore& store, StoreOp op, std::string_view key) {
    std::vector<Hook> before;
    {
      const std::lock_guard<std::mutex> held(store.mutex_);
      store.log_.push_back(StoreOpRecord{op, std::string(key)});
      for (auto it = store.hooks_.begin(); it != store.hooks_.end();) {
        if (!matches(it->match, op, key)) {
          ++it;
          continue;
        }
        // A repeating hook is copied and stays in the list. A one-shot hook is moved out and
        // erased under the same lock, so two operations at once cannot both take it.
        if (it->every) {
          (it->when == OpWhen::Before ? before : after_).push_back(*it++);
          continue;
        }
        (it->when == OpWhen::Before ? before : after_).push_back(std::move(*it));
        it = store.hooks_.erase(it);
      }
    }
    // Runs in the order the hooks were added. A failure does not end the loop: later holds and
    // steps still run, and a second failure replaces the first.
    for (Hook& h : before) {
      if (h.error) {
        failure_ = std::move(h.error);
      } else if (h.hold) {
        h.hold->arrive_and_wait();
        // Kept until the destructor, which tells the hold that the operation is done.
        holds_.push_back(std::move(h.hold));
      } else if (h.step) {
        h.step();
      }
    }
  }
  Visit(const Visit&) = delete;
  Visit& operator=(const Visit&) = delete;
  // Runs when the operation returns, with its answer already built, so a step here can change the
  // store but not that answer. It also runs for an operation that failed by a hook. A step must
  // not throw here, since a destructor is noexcept by default.
  ~Visit() {
    for (Hook& h : after_) {
      if (h.hold) {
        h.hold->arrive_and_wait();
        holds_.push_back(std::move(h.hold));
      } else if (h.step) {
        h.step();
      }
    }
    // Comes after the last hook, so once wait_done gives true the operation has made its change
    // and run its steps.
    for (const auto& h : holds_) h->finish();
  }

  const std::optional<S3Error>& failure() const { return failure_; }

 private:
  std::vector<Hook> after_;
  std::vector<std::shared_ptr<OpHold>> holds_;
  std::optional<S3Error> failure_;
};

MemoryStore::MemoryStore(ServiceBehaviour behaviour, const Clock* clock, S3ClientOptions options)
    : behaviour_(behaviour),
      clock_(clock != nullptr ? clock : &system_clock()),
      options_(std::move(options)) {
  // What a connected handle learns of such a service when it connects.
  apply_store_forms(quirks_, forms_of(behaviour_), StoreForms{});
}

// holds_ also lists holds whose operation has long finished; releasing those again changes
// nothing. The lock order is store first, then hold; OpHold never takes the store's mutex.
MemoryStore::~MemoryStore() {
  const std::lock_guard<std::mutex> held(mutex_);
  for (const auto& h : holds_) h->release();
}

// The hold is kept in two lists because an operation removes the hook when it takes it; holds_
// still reaches the hold afterwards, for the destructor.
std::shared_ptr<OpHold> MemoryStore::hold(OpMatch match, OpWhen when) {
  auto h = std::make_shared<OpHold>();
  const std::lock_guard<std::mutex> held(mutex_);
  hooks_.push_back(Hook{std::move(match), when, h, {}, std::nullopt, false});
  holds_.push_back(h);
  return h;
}

void MemoryStore::at(OpMatch match, OpWhen when, std::function<void()> step) {
  const std::lock_guard<std::mutex> held(mutex_);
  hooks_.push_back(Hook{std::move(match), when, nullptr, std::move(step), std::nullopt, false});
}

// The hook is still in the list while its step runs, so a step that makes a matching operation
// itself meets the hook again and recurses. A step given to at() has been removed by then and may
// do so.
void MemoryStore::at_each(OpMatch match, OpWhen when, std::function<void()> step) {
  const std::lock_guard<std::mutex> held(mutex_);
  hooks_.push_back(Hook{std::move(match), when, nullptr, std::move(step), std::nullopt, true});
}

// The failed operation is logged all the same, so operations() and count() include it.
void MemoryStore::fail_next(OpMatch match, S3Error error) {
  const std::lock_guard<std::mutex> held(mutex_);
  hooks_.push_back(Hook{std::move(match), OpWhen::Before, nullptr, {}, std::move(error), false});
}

std::vector<StoreOpRecord> MemoryStore::operations() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return log_;
}

// An empty prefix counts all operations of that kind. A delete kept by a look logs a Delete and a
// DeleteLook, which are counted apart.
std::size_t MemoryStore::count(StoreOp op, std::string_view key_prefix) const {
  const std::lock_guard<std::mutex> held(mutex_);
  return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(), [&](const auto& r) {
    return r.op == op && std::string_view(r.key).substr(0, key_prefix.size()) == key_prefix;
  }));
}

UtcTime MemoryStore::now() const { return clock_->now(); }

// A write at 12.3 s is dated 13 when rounding up and 12 otherwise; one at exactly 12 s is dated 12
// either way.
UtcTime MemoryStore::dated(UtcTime at) const {
  if (behaviour_.dates_rounded_up && at.nanos != 0) return UtcTime{at.seconds + 1, 0};
  return whole_seconds(at);
}

Result<Bytes, S3Error> MemoryStore::get(std::string_view key, const ReadLimit& limit,
                                        std::string* etag) const {
  // Going through get_dated logs one Get. The caller's etag is written only after the read has
  // succeeded.
  TAVI_TRY(DatedObject read, get_dated(key, limit));
  if (etag != nullptr) *etag = std::move(read.etag);
  return std::move(read.body);
}

Result<DatedObject, S3Error> MemoryStore::get_dated(std::string_view key,
                                                    const ReadLimit& limit) const {
  // Declared before the lock so that it is destroyed after it: hooks that run after the operation
  // find the mutex free. The other operations rely on the same order.
  const Visit visit(*this, StoreOp::Get, key);
  if (visit.failure()) return err(*visit.failure());
  const std::lock_guard<std::mutex> held(mutex_);
  auto it = objects_.find(key);
  if (it == objects_.end()) return err(S3Error::not_found(std::string(key)));
  // A body of exactly max_bytes is still returned.
  if (it->second.body.size() > limit.max_bytes) return err(too_large_error(limit));
  // The answer's own date always drops the fraction. Where writes are rounded up, an object
  // written at 12.3 s and read at 12.5 s is dated 13 in an answer dated 12.
  return DatedObject{it->second.body, it->second.etag, it->second.last_modified,
                     whole_seconds(now())};
}

Result<CappedObject, S3Error> MemoryStore::get_capped(std::string_view key,
                                                      std::uint64_t cap) const {
  const Visit visit(*this, StoreOp::Get, key);
  if (visit.failure()) return err(*visit.failure());
  const std::lock_guard<std::mutex> held(mutex_);
  auto it = objects_.find(key);
  if (it == objects_.end()) return err(S3Error::not_found(std::string(key)));
  CappedObject out;
  out.length = it->second.body.size();
  // Being over the cap is a successful answer with the true length and no body. With a cap of 10,
  // a body of 10 bytes is returned and one of 11 is not.
  out.over_cap = out.length > cap;
  if (!out.over_cap) out.body = it->second.body;
  return out;
}

Result<ConditionalGetResult, S3Error> MemoryStore::get_if_changed(
    std::string_view key, std::optional<std::string_view> etag, const ReadLimit& limit,
    std::optional<UtcTime>* answered_at) const {
  const Visit visit(*this, StoreOp::Get, key);
  if (visit.failure()) return err(*visit.failure());
  const std::lock_guard<std::mutex> held(mutex_);
  // Set before the lookup, so a missing key or a refused size also leaves the time of the answer;
  // a failure from a hook does not.
  if (answered_at != nullptr) *answered_at = now();
  auto it = objects_.find(key);
  if (it == objects_.end()) return err(S3Error::not_found(std::string(key)));
  // Tested before the size limit, so an unchanged object is NotModified however large it is. A
  // missing or empty tag makes the read unconditional.
  if (etag && !etag->empty() && same_tag(*etag, it->second.etag)) {
    return ConditionalGetResult{ConditionalGetResult::NotModified{}};
  }
  if (it->second.body.size() > limit.max_bytes) return err(too_large_error(limit));
  return ConditionalGetResult{ConditionalGetResult::Modified{it->second.body, it->second.etag}};
}

Result<HeadObjectResult, S3Error> MemoryStore::head(std::string_view key) const {
  const Visit visit(*this, StoreOp::Head, key);
  if (visit.failure()) return err(*visit.failure());
  const std::lock_guard<std::mutex> held(mutex_);
  auto it = objects_.find(key);
  // A missing key is a successful answer holding a default result, not the not_found error the
  // reads give.
  if (it == objects_.end()) return HeadObjectResult{};
  return HeadObjectResult{true, it->second.etag, it->second.last_modified, whole_seconds(now())};
}

Result<ServiceWrite, S3Error> MemoryStore::service_put(std::string_view key,
                                                       const PutBody& put_body, PutMode mode,
                                                       std::string_view etag, bool /*once*/,
                                                       WriteReceipt* receipt) const {
  const Visit visit(*this, StoreOp::Put, key);
  if (visit.failure()) return err(*visit.failure());
  std::optional<Bytes> made;
  // The pass is read before the mutex is taken, so a slow source does not hold up other
  // operations.
  if (put_body.source() != nullptr) {
    auto whole = read_whole_pass(*put_body.source());
    if (!whole.ok()) return err(S3Error::final_failure("failed to construct request"));
    made = std::move(whole).value();
  }
  // Only a view: `made` has to live until the bytes are copied into the object below.
  const ByteView body = made ? ByteView(*made) : put_body.bytes();
  const std::lock_guard<std::mutex> held(mutex_);
  auto it = objects_.find(key);
  // NotImplemented is returned as a value, whether or not the key exists. Ignored passes both
  // tests and overwrites what is there.
  if (mode == PutMode::CreateOnly) {
    if (behaviour_.create_only_writes == Condition::NotImplemented) {
      return ServiceWrite::NotImplemented;
    }
    if (behaviour_.create_only_writes == Condition::Kept && it != objects_.end()) {
      return err(S3Error::conflict());
    }
  }
  if (mode == PutMode::IfMatch) {
    if (behaviour_.if_match_writes == Condition::NotImplemented) {
      return ServiceWrite::NotImplemented;
    }
    // Under Kept, a missing object or an empty tag is a conflict too, so such a write never
    // creates an object.
    if (behaviour_.if_match_writes == Condition::Kept &&
        (it == objects_.end() || etag.empty() || !same_tag(it->second.etag, etag))) {
      return err(S3Error::conflict());
    }
  }
  // One clock reading dates both sides: the receipt keeps the fraction, the object gets whole
  // seconds.
  const UtcTime at = now();
  Object stored{Bytes(body.begin(), body.end()), md5_tag_of(body), dated(at)};
  // Must come before the object is moved into the map, which takes its tag along.
  if (receipt != nullptr) *receipt = WriteReceipt{stored.etag, at};
  objects_.insert_or_assign(std::string(key), std::move(stored));
  return ServiceWrite::Stored;
}

Result<WriteReceipt, S3Error> MemoryStore::copy(std::string_view source_key,
                                                std::string_view target_key,
                                                std::string_view source_etag,
                                                std::chrono::milliseconds /*within*/) const {
  const Visit visit(*this, StoreOp::Copy, target_key);
  if (visit.failure()) return err(*visit.failure());
  const std::lock_guard<std::mutex> held(mutex_);
  auto from = objects_.find(source_key);
  if (from == objects_.end()) return err(S3Error::not_found(std::string(source_key)));
  // An empty tag means an unconditional copy. A missing source has been answered above, whatever
  // the condition.
  if (!source_etag.empty()) {
    if (behaviour_.copy_source_conditions == Condition::NotImplemented) {
      return err(not_implemented_failure());
    }
    if (behaviour_.copy_source_conditions == Condition::Kept &&
        !same_tag(from->second.etag, source_etag)) {
      return err(S3Error::conflict());
    }
  }
  const UtcTime at = now();
  // A full copy is made before the map changes, so source and target may be the same key; the
  // object then only gets a new date.
  Object copied{from->second.body, from->second.etag, dated(at)};
  WriteReceipt out{copied.etag, at};
  objects_.insert_or_assign(std::string(target_key), std::move(copied));
  return out;
}

Status<S3Error> MemoryStore::remove(std::string_view key) const {
  const Visit visit(*this, StoreOp::Delete, key);
  if (visit.failure()) return err(*visit.failure());
  const std::lock_guard<std::mutex> held(mutex_);
  // Removing a key that is not there succeeds.
  if (auto it = objects_.find(key); it != objects_.end()) objects_.erase(it);
  return kOk;
}

Result<ConditionalDelete, S3Error> MemoryStore::service_remove_if_match(
    std::string_view key, std::string_view etag) const {
  const Visit visit(*this, StoreOp::Delete, key);
  if (visit.failure()) return err(*visit.failure());
  if (!etag.empty() && behaviour_.delete_conditions == Condition::Looked) {
    {
      // The service's look, a step of its own: what comes after it runs
      // before the delete.
      const Visit look(*this, StoreOp::DeleteLook, key);
      if (look.failure()) return err(*look.failure());
      const std::lock_guard<std::mutex> held(mutex_);
      auto it = objects_.find(key);
      // A missing object passes the look, so this path answers Deleted where Kept answers Gone.
      if (it != objects_.end() && !same_tag(it->second.etag, etag)) {
        return ConditionalDelete::Changed;
      }
    }
    // Then a plain delete of whatever is there now; nothing there is
    // answered as deleted.
    const std::lock_guard<std::mutex> held(mutex_);
    if (auto it = objects_.find(key); it != objects_.end()) objects_.erase(it);
    return ConditionalDelete::Deleted;
  }
  // Under Kept, the tag check and the erase share one lock, so no write can come between them.
  const std::lock_guard<std::mutex> held(mutex_);
  auto it = objects_.find(key);
  if (!etag.empty() && behaviour_.delete_conditions == Condition::Kept) {
    if (it == objects_.end()) return ConditionalDelete::Gone;
    if (!same_tag(it->second.etag, etag)) return ConditionalDelete::Changed;
  }
  if (it != objects_.end()) objects_.erase(it);
  return ConditionalDelete::Deleted;
}

Result<std::vector<ListedObject>, S3Error> MemoryStore::list_page(std::string_view prefix,
                                                                  int max_keys) const {
  // Zero or a negative max_keys asks for one key here, while in list_from it asks for a full page.
  // With pages of 1000, asking for 5000 gives 1000.
  const std::size_t asked = max_keys > 0 ? static_cast<std::size_t>(max_keys) : 1;
  // At least 1 even for a page_size of 0: page_after reads the last object of its page when more
  // keys follow, so a page must have room for one.
  const std::size_t most = std::max<std::size_t>(1, behaviour_.page_size);
  TAVI_TRY(ListedPage page, page_after(prefix, std::nullopt, std::min(asked, most)));
  return std::move(page.objects);
}

Result<ListedPage, S3Error> MemoryStore::list_from(std::string_view prefix,
                                                   const ListFrom& from) const {
  const std::size_t most = std::max<std::size_t>(1, behaviour_.page_size);
  const std::size_t asked = from.max_keys > 0 ? static_cast<std::size_t>(from.max_keys) : most;
  // A continuation token takes precedence over start_after; with both empty the listing starts at
  // the first key.
  const std::string_view after = !from.token.empty() ? from.token : from.start_after;
  return page_after(prefix, after.empty() ? std::nullopt : std::optional<std::string>(after),
                    std::min(asked, most));
}

Result<ListedPage, S3Error> MemoryStore::page_after(std::string_view prefix,
                                                    const std::optional<std::string>& after,
                                                    std::size_t page_size) const {
  const Visit visit(*this, StoreOp::List, prefix);
  if (visit.failure()) return err(*visit.failure());
  const std::lock_guard<std::mutex> held(mutex_);
  const UtcTime listed_at = now();
  const auto under = [prefix](const std::string& key) {
    return std::string_view(key).substr(0, prefix.size()) == prefix;
  };
  // An `after` that sorts before the prefix would start outside it, so the prefix is used instead.
  // For prefix "b/", after "a" starts at the first key under "b/", and after "b/1" starts just
  // past that key.
  auto it = after && std::string_view(*after) >= prefix ? objects_.upper_bound(*after)
                                                        : objects_.lower_bound(prefix);
  ListedPage page;
  // Keys under one prefix are neighbours in the sorted map, so the first key outside it ends the
  // listing. With p1, p2, p3 and a page of 2, the page stops at p3 and next is p2; with only p1
  // and p2, next stays unset.
  for (; it != objects_.end() && page.objects.size() < page_size && under(it->first); ++it) {
    page.objects.push_back(ListedObject{it->first, it->second.last_modified, it->second.etag,
                                        listed_at, it->second.body.size()});
  }
  // The continuation is the last key listed: the next page starts after it.
  if (it != objects_.end() && under(it->first)) page.next = page.objects.back().key;
  return page;
}

std::unique_ptr<FormsProbe> MemoryStore::probe_forms(const StoreForms& kept) const {
  // Learned here, as soon as the probe is asked for; the condition forms wait until the probe
  // applies them.
  if (kept.signed_payloads) quirks_.learn(ServiceQuirks::Quirk::SignedPayloads);
  return std::make_unique<BehaviourProbe>(quirks_, forms_of(behaviour_), kept);
}

}  // namespace tavilund
