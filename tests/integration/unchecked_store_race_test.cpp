// Two members whose requests cross on one bucket: on Swift's S3 layer, which
// checks no write condition (it answers every conditional write 501, so the
// store keeps each by a look right before a plain write, and another
// member's write may land right after it), and on moto and the Ceph gateway,
// which check them. One member's request is held at her proxy while the
// other acts, and lands at a chosen point between two of the other's
// requests. Whatever either is told must stand: a change answered ok is in
// the index, of two checkouts only a holder checks in unwarned, and the
// "locked" line of a checkout answered ok is in the file's history.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixtures/interleaving_proxy.hpp"
#include "fixtures/lock_test_util.hpp"
#include "fixtures/upload_test_util.hpp"
#include "locks/cancel_checkout.hpp"
#include "locks/checkin.hpp"
#include "locks/checkout.hpp"
#include "manifest/stored_content.hpp"
#include "support/rgw.hpp"
#include "support/swift.hpp"
#include "support/temp_dir.hpp"
#include "uploads/upload_file.hpp"
#include "workspace/checksum_records.hpp"

namespace tavilund {
// A namespace of its own: the file shares its unit with its neighbours.
namespace unchecked_store_race {
namespace {

using testing::Desk;
using testing::InterleavingProxy;
using testing::kId;
using testing::Upstream;
using When = InterleavingProxy::When;

// How long a test waits for a step of the other member before it gives up
// (a fault, not a race: every step it waits for comes after requests that
// are answered at once).
constexpr std::chrono::seconds kBound{60};

enum class Service { Swift, Moto, Ceph };

std::string name_of(const ::testing::TestParamInfo<Service>& info) {
  switch (info.param) {
    case Service::Swift:
      return "Swift";
    case Service::Moto:
      return "Moto";
    case Service::Ceph:
      return "Ceph";
  }
  return "";
}

// A client that waits for a held request's answer longer than any test waits
// for the other member: it never gives up on one and sends it again, which
// would reach the service before the held one.
S3ClientOptions patient() {
  S3ClientOptions o = testing::sync_test_options();
  o.attempt_timeout = 2 * kBound;
  o.operation_timeout = 4 * kBound;
  return o;
}

// A fresh workspace on the service: Ann and Bea each talk through a proxy of
// her own, Cas (who only looks) directly.
struct Workspace {
  Workspace(const Upstream& service, std::string bucket_name)
      : bucket(std::move(bucket_name)),
        ann_proxy(service),
        bea_proxy(service),
        ann(std::make_unique<testing::Member>(ann_proxy.storage(bucket, patient()), key, "Ann")),
        bea(std::make_unique<testing::Member>(bea_proxy.storage(bucket, patient()), key, "Bea")),
        cas(std::make_unique<testing::Member>(testing::client_at(service.endpoint, service, bucket),
                                              key, "Cas")) {}

  // A new local file to upload.
  std::filesystem::path source(std::string_view name) const {
    return testing::write_source(sources / name, std::string(name) + " of " + bucket);
  }
  // The entry of `id` in the index as Cas reads it now; none when unlisted.
  std::optional<FileEntry> listed(const std::string& id) {
    const Manifest m = testing::manifest_now(cas.member());
    const auto it = m.files.find(id);
    if (it == m.files.end()) return std::nullopt;
    return it->second;
  }
  // The committed content of `id` as Cas reads it ("" when unreadable).
  std::string committed(const std::string& id) {
    const std::optional<FileEntry> entry = listed(id);
    if (!entry) return "";
    auto content = read_committed_content(cas.member().view(), id, *entry, CompleteCopies::No);
    if (!content.ok() || !content->has_value()) return "";
    return to_string((*content)->plain);
  }
  // Who holds the file's lock now ("" when nobody).
  std::string holder(const std::string& id) {
    auto body = get_object(cas.storage(), lock_key(id), kTestReadLimit);
    if (!body.ok()) return "";
    auto lock = parse_lock_file(to_string(*body));
    return lock.ok() && !is_release_marker(*lock) ? lock->locked_by : "";
  }

  std::string bucket;
  MasterKey key = MasterKey::generate();
  testing::TempDir sources{"tavilund-sources"};
  InterleavingProxy ann_proxy;
  InterleavingProxy bea_proxy;
  Desk ann;
  Desk bea;
  Desk cas;
};

// Runs `step` once, right after `proxy` forwarded the `nth` `method` request
// to a key ending in `key` from now on.
void after_nth(InterleavingProxy& proxy, const std::string& method, const std::string& key, int nth,
               std::function<void()> step) {
  if (nth <= 1) {
    proxy.on(method, key, When::After, std::move(step));
    return;
  }
  proxy.on(method, key, When::After, [&proxy, method, key, nth, step = std::move(step)] {
    after_nth(proxy, method, key, nth - 1, step);
  });
}

// What a member was told, in a word or two (the kind, and whom it names).
std::string told(const AppError& e) {
  if (const auto* m = std::get_if<AppError::Message>(&e.v)) {
    if (m->about == AppError::Message::About::Unconfirmed) return "unconfirmed";
    if (m->about == AppError::Message::About::LockHeld) return "held by " + m->subject;
    if (m->text == kWorkspaceGrabbedText) return "grabbed";
    if (m->text == kWorkspaceBusyText) return "busy";
  }
  if (const auto* l = std::get_if<LockError>(&e.v)) {
    if (const auto* locked = std::get_if<LockError::Locked>(&l->v))
      return "locked by " + locked->by;
    if (std::holds_alternative<LockError::BrokenWhileCheckingIn>(l->v)) return "broken, not saved";
    if (std::holds_alternative<LockError::BrokenAfterCommit>(l->v)) return "broken, saved";
  }
  return display(e);
}
template <typename R>
std::string told(const R& result) {
  return result.ok() ? "ok" : told(result.error());
}

// Ann's first `method` request to `key`, held at her proxy: her step runs on
// a thread of its own, and the request waits there until land() or
// land_after() lets it go on to the service. With its answer withheld, Ann
// hears it only once Bea's step has ended (finish()): what Ann does next
// then meets none of Bea's requests, as over a link that is slow both ways.
template <typename R>
class HeldRequest {
 public:
  enum class Answer { Prompt, Withheld };

  HeldRequest(Workspace& ws, const std::string& method, std::string_view key,
              std::function<R()> anns_step, Answer answer)
      : ws_(ws), state_(std::make_shared<State>()) {
    ws.ann_proxy.hold_prefix(method, ws.bucket, std::string(key));
    if (answer == Answer::Withheld) {
      ws.ann_proxy.on(method, std::string(key), When::After, [state = state_] {
        state->landed.set_value();
        (void)state->bea_ended_seen.wait_for(kBound);
      });
    }
    anns_ = std::async(std::launch::async, [this, step = std::move(anns_step)] {
      R result = step();
      state_->ann_ended = true;
      ws_.ann_proxy.wake();
      return result;
    });
    held_ = ws.ann_proxy.wait_until_held_or([this] { return state_->ann_ended.load(); });
  }
  ~HeldRequest() {
    if (anns_.valid()) (void)finish();
  }
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;

  // Whether Ann's step sent the request (and it is held).
  bool held() const { return held_; }
  // Lets the request go on now.
  void land() { ws_.ann_proxy.release_held(); }
  // With its answer withheld: lets it go on right after Bea's `nth` `method`
  // request to `key` from now on has reached the service; Bea's step goes on
  // once it has landed.
  void land_after(const std::string& method, std::string_view key, int nth) {
    after_nth(ws_.bea_proxy, method, std::string(key), nth, [this, state = state_] {
      if (state->bea_ended || !held_) return;  // armed for a step that is over
      land();
      (void)state->landed_seen.wait_for(kBound);
    });
  }
  // Bea's step ended: the request goes on (where nothing of Bea's let it) and
  // its answer reaches Ann. Returns what Ann's step came to.
  R finish() {
    if (!state_->bea_ended.exchange(true)) state_->bea_ended_promise.set_value();
    land();
    return anns_.get();
  }

 private:
  struct State {
    std::promise<void> landed;
    std::shared_future<void> landed_seen = landed.get_future().share();
    std::promise<void> bea_ended_promise;
    std::shared_future<void> bea_ended_seen = bea_ended_promise.get_future().share();
    std::atomic<bool> bea_ended{false};
    std::atomic<bool> ann_ended{false};
  };

  Workspace& ws_;
  std::shared_ptr<State> state_;
  std::future<R> anns_;
  bool held_ = false;
};

class UncheckedStoreRace : public ::testing::TestWithParam<Service> {
 protected:
  void SetUp() override {
    switch (GetParam()) {
      case Service::Swift: {
        testing::SwiftS3* swift = testing::SwiftS3::shared();
        if (swift == nullptr) GTEST_SKIP() << testing::SwiftS3::unavailable_reason();
        service_ = Upstream::swift(*swift);
        new_bucket_ = [swift] { return swift->create_bucket(); };
        break;
      }
      case Service::Moto:
        service_ = Upstream::moto(testing::Moto::Plain);
        new_bucket_ = [] { return testing::PlainMoto::shared().create_bucket(); };
        break;
      case Service::Ceph: {
        testing::CephRgw* rgw = testing::CephRgw::shared();
        if (rgw == nullptr) GTEST_SKIP() << testing::CephRgw::unavailable_reason();
        service_ = Upstream::rgw(*rgw);
        new_bucket_ = [rgw] { return rgw->create_bucket(); };
        break;
      }
    }
  }

  std::unique_ptr<Workspace> workspace() const {
    return std::make_unique<Workspace>(service_, new_bucket_());
  }
  // Whether the service checks write conditions itself (moto, the gateway).
  bool checks_writes() const { return GetParam() != Service::Swift; }

  Upstream service_;
  std::function<std::string()> new_bucket_;
};

// Ann and Bea upload a file each. Ann's write of the manifest lock, after her
// look found it free, is held until Bea has taken the lock, read it back and
// sent her index write; that one is held in turn, and lands right after
// Ann's. Each wrote her index on the one she read, and Bea's replaced Ann's:
// a read after the write finds that out, and the change is made again, so
// each upload answered ok is listed. Where the service checks its
// conditions, Ann's lock write is refused and she is told the workspace is
// busy.
TEST_P(UncheckedStoreRace, TwoUploadsWhoseIndexWritesCrossAreBothListedWhenAnsweredOk) {
  auto ws = workspace();
  ws->bea_proxy.hold_prefix("PUT", ws->bucket, std::string(kManifestKey));
  HeldRequest<AppResult<std::string>> ann(
      *ws, "PUT", kManifestLockKey,
      [&] { return upload_file(ws->ann.member().view(), ws->source("ann.txt"), ""); },
      HeldRequest<AppResult<std::string>>::Answer::Prompt);
  ASSERT_TRUE(ann.held());

  std::atomic<bool> bea_ended{false};
  auto bea = std::async(std::launch::async, [&] {
    auto result = upload_file(ws->bea.member().view(), ws->source("bea.txt"), "");
    bea_ended = true;
    ws->bea_proxy.wake();
    return result;
  });
  const bool beas_held = ws->bea_proxy.wait_until_held_or([&] { return bea_ended.load(); });
  // Bea's read of the index after her write waits until Ann's upload ended.
  std::promise<void> ann_ended;
  std::shared_future<void> ann_ended_seen = ann_ended.get_future().share();
  ws->bea_proxy.on("GET", std::string(kManifestKey), When::Before,
                   [ann_ended_seen] { (void)ann_ended_seen.wait_for(kBound); });
  ws->ann_proxy.on("PUT", std::string(kManifestKey), When::After, [&] {
    ws->bea_proxy.release_held();
    EXPECT_TRUE(ws->bea_proxy.wait_until_delivered());
  });
  ann.land();
  const AppResult<std::string> anns = ann.finish();
  ann_ended.set_value();
  ws->bea_proxy.release_held();
  const AppResult<std::string> beas = bea.get();
  ASSERT_TRUE(beas_held) << "Bea's upload ended without writing the index: " << told(beas);

  for (const auto* result : {&anns, &beas}) {
    if (result->ok()) {
      EXPECT_TRUE(ws->listed(**result).has_value()) << "an upload answered ok";
    }
  }
  EXPECT_EQ(told(anns), checks_writes() ? "busy" : "ok");
  EXPECT_EQ(told(beas), "ok");
}

// Ann and Bea check out the same file. Ann's write of its lock, after her
// look found it free, is held and lands right after one of Bea's requests;
// Ann hears its answer once Bea's steps ended. A checkout whose lock is
// written over within its three reads of it is refused; one written over
// later is told at the latest when it checks in, and the edit stays in its
// copy. Where the service checks its conditions, Ann's write is refused while
// Bea holds the lock, and Ann takes it once Bea's check-in released it.
TEST_P(UncheckedStoreRace, ACheckoutsLockWriteThatLandsLateLeavesOneHolderUnwarned) {
  struct Row {
    const char* lands;  // right after Bea's
    const char* method;
    std::string_view key;  // the file's lock, or the index
    int nth;               // request of that kind since her checkout began
    const char* checkout_on_swift;
    const char* checkin_on_swift;  // "" where there is no check-in
  };
  const std::string lock = lock_key(kId);
  const Row rows[] = {
      // Her look before the write, then her three reads back.
      {"first read back of her lock", "GET", lock, 2, "held by Ann", ""},
      {"last read back of her lock", "GET", lock, 4, "ok", "locked by Ann"},
      {"check-in's first read of her lock", "GET", lock, 5, "ok", "broken, not saved"},
      {"check-in's index write", "PUT", kManifestKey, 1, "ok", "broken, saved"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("Ann's lock lands after Bea's ") + row.lands);
    auto ws = workspace();
    testing::add_file(ws->cas.member(), kId, "plan.txt", "version one");
    using Held = HeldRequest<AppResult<std::filesystem::path>>;
    Held ann(
        *ws, "PUT", lock, [&] { return perform_checkout(ws->ann.view(), kId, LockType::Timed); },
        Held::Answer::Withheld);
    ASSERT_TRUE(ann.held());
    ann.land_after(row.method, row.key, row.nth);
    const auto beas_checkout = perform_checkout(ws->bea.view(), kId, LockType::Timed);
    std::optional<Status<AppError>> beas_checkin;
    if (beas_checkout.ok()) {
      testing::write_local(ws->bea / "plan.txt", "Bea's edit");
      beas_checkin.emplace(checkin_file(ws->bea.view(), kId, std::nullopt));
    }
    const std::string holder_then = ws->holder(kId);
    const auto anns = ann.finish();

    const std::string checkin = beas_checkin ? told(*beas_checkin) : "";
    EXPECT_EQ(told(anns), "ok");
    EXPECT_EQ(told(beas_checkout), checks_writes() ? "ok" : row.checkout_on_swift);
    EXPECT_EQ(checkin, checks_writes() ? "ok" : row.checkin_on_swift);
    // Told ok and never told otherwise: the holder, with the version saved
    // last.
    if (anns.ok()) {
      EXPECT_EQ(ws->holder(kId), "Ann");
      EXPECT_EQ(testing::read_local(ws->ann / "plan.txt"), ws->committed(kId));
    }
    if (beas_checkin && beas_checkin->ok()) {
      EXPECT_EQ(holder_then, "");
    }
    if (beas_checkout.ok()) {
      EXPECT_EQ(testing::read_local(ws->bea / "plan.txt"), "Bea's edit") << "her edit is kept";
    } else {
      EXPECT_FALSE(testing::local_exists(ws->bea / "plan.txt"));
    }
    const bool saved = checkin == "ok" || checkin == "broken, saved";
    EXPECT_EQ(ws->committed(kId), saved ? "Bea's edit" : "version one");
  }
}

// Ann discards her checkout while Bea checks the file out: Ann's "unlocked"
// line, written on the history she read, is held and lands right after
// Bea's "locked" line, which it replaces; Ann hears its answer once Bea's
// checkout ended. A read after the write finds Bea's line gone, and she adds
// it again: both lines stay. Where the service checks its conditions, Ann's
// write is refused and she adds hers again.
TEST_P(UncheckedStoreRace, ALockedLineWrittenOverRightAfterIsAddedAgain) {
  auto ws = workspace();
  testing::add_file(ws->cas.member(), kId, "plan.txt", "version one");
  ASSERT_TRUE(perform_checkout(ws->ann.view(), kId, LockType::Timed).ok());
  using Held = HeldRequest<Status<AppError>>;
  Held ann(
      *ws, "PUT", history_key(kId), [&] { return cancel_checkout_file(ws->ann.view(), kId); },
      Held::Answer::Withheld);
  ASSERT_TRUE(ann.held());
  ann.land_after("PUT", history_key(kId), 1);
  const auto beas = perform_checkout(ws->bea.view(), kId, LockType::Timed);
  const auto anns = ann.finish();
  ASSERT_TRUE(anns.ok()) << display(anns.error());
  ASSERT_TRUE(beas.ok()) << display(beas.error());

  std::vector<std::pair<HistoryAction, std::string>> lines;
  for (const LockHistoryEntry& e : testing::history_of(ws->cas.member(), kId)) {
    lines.emplace_back(e.action, e.by);
  }
  using Line = std::pair<HistoryAction, std::string>;
  const Line anns_checkout{HistoryAction::Locked, "Ann"};
  const Line anns_discard{HistoryAction::Unlocked, "Ann"};
  const Line beas_checkout{HistoryAction::Locked, "Bea"};
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], anns_checkout);
  // In the order the lines were last written.
  if (checks_writes()) {
    EXPECT_EQ(lines[1], beas_checkout);
    EXPECT_EQ(lines[2], anns_discard);
  } else {
    EXPECT_EQ(lines[1], anns_discard);
    EXPECT_EQ(lines[2], beas_checkout);
  }
}

// Ann uploads a file; her write of the manifest lock, after her look found
// it free, is held past every pause of Bea's change and lands right after one
// of Bea's requests; Ann hears its answer once Bea's change ended. Every
// change either is told was made is in the index. Bea, whose lock Ann's write
// replaced, is told that the workspace was grabbed, or that her change could
// not be confirmed (her check-in's copy and its pending record kept, and her
// next check-in finishes it), unless her change was confirmed before. Where
// the service checks its conditions, Ann's write is refused while Bea holds
// the lock, and both are answered ok.
TEST_P(UncheckedStoreRace, AManifestLockWriteHeldPastEveryPauseLosesNoChangeAnsweredOk) {
  struct Row {
    const char* lands;  // right after Bea's
    bool checks_in;     // Bea checks her edit in, or uploads a file
    const char* method;
    std::string_view key;
    int nth;  // request of that kind since her change began
    const char* bea_on_swift;
  };
  const Row rows[] = {
      // Her three reads back (her look before the write is a HEAD), the read
      // after her index write, her release.
      {"first read back of her lock", false, "GET", kManifestLockKey, 1, "grabbed"},
      {"last read back of her lock", false, "GET", kManifestLockKey, 3, "unconfirmed"},
      {"index write", false, "PUT", kManifestKey, 1, "unconfirmed"},
      {"read of her lock that confirms her index write", false, "GET", kManifestLockKey, 4, "ok"},
      {"release of her lock", false, "DELETE", kManifestLockKey, 1, "ok"},
      {"check-in's index write", true, "PUT", kManifestKey, 1, "unconfirmed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("Ann's lock lands after Bea's ") + row.lands);
    auto ws = workspace();
    if (row.checks_in) {
      testing::add_file(ws->cas.member(), kId, "plan.txt", "version one");
      ASSERT_TRUE(perform_checkout(ws->bea.view(), kId, LockType::Timed).ok());
      testing::write_local(ws->bea / "plan.txt", "Bea's edit");
    }
    using Held = HeldRequest<AppResult<std::string>>;
    Held ann(
        *ws, "PUT", kManifestLockKey,
        [&] { return upload_file(ws->ann.member().view(), ws->source("ann.txt"), ""); },
        Held::Answer::Withheld);
    ASSERT_TRUE(ann.held());
    ann.land_after(row.method, row.key, row.nth);
    std::string beas;
    std::optional<std::string> beas_upload;
    if (row.checks_in) {
      beas = told(checkin_file(ws->bea.view(), kId, std::nullopt));
    } else {
      auto uploaded = upload_file(ws->bea.member().view(), ws->source("bea.txt"), "");
      beas = told(uploaded);
      if (uploaded.ok()) beas_upload = *uploaded;
    }
    const auto anns = ann.finish();

    EXPECT_EQ(told(anns), "ok");
    EXPECT_EQ(beas, checks_writes() ? "ok" : row.bea_on_swift);
    if (anns.ok()) {
      EXPECT_TRUE(ws->listed(*anns).has_value()) << "Ann's upload, answered ok";
    }
    if (beas_upload) {
      EXPECT_TRUE(ws->listed(*beas_upload).has_value()) << "Bea's, answered ok";
    }
    if (row.checks_in) {
      EXPECT_EQ(testing::read_local(ws->bea / "plan.txt"), "Bea's edit");
      if (beas == "unconfirmed") {
        EXPECT_TRUE(load_pending_record(ws->bea.folder(), kId).has_value());
        auto again = checkin_file(ws->bea.view(), kId, std::nullopt);
        EXPECT_TRUE(again.ok()) << display(again.error());
      }
      EXPECT_EQ(ws->committed(kId), "Bea's edit");
      EXPECT_EQ(ws->listed(kId).value_or(FileEntry{}).version, 2u);
      EXPECT_EQ(ws->holder(kId), "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(On, UncheckedStoreRace,
                         ::testing::Values(Service::Swift, Service::Moto, Service::Ceph), name_of);

}  // namespace
}  // namespace unchecked_store_race
}  // namespace tavilund
