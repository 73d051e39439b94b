/*
 * Runs the lock commands end to end, through a Dispatcher with the full command table, against one
 * test bucket that several App objects share as different members. Each App has its own session,
 * folder and runtime, so two of them meet only through the bucket, as on separate machines. The
 * helpers block until the answer is in, so a test reads as a plain sequence of turns. The fixture
 * seeds one file, plan.txt under kId at version 1, and the tests follow its lock, its history and
 * its local copies from there.
 */
#include "commands/lock_commands.hpp"
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "commands/command_table.hpp"
#include "commands/event_sink.hpp"
#include "fixtures/lock_test_util.hpp"
#include "lib/task_runtime.hpp"
#include "lib/time.hpp"
#include "session/app_state.hpp"
#include "session/workspace_session.hpp"

namespace tavilund {
namespace {

using json = CommandJson;
namespace fs = std::filesystem;

const std::string kId = "0123456789ab";
const std::string kNotConnected =
    "Not connected \xE2\x80\x94 please connect to your workspace first";

// One member's running application: its AppState with a connected session on
// the shared bucket, a workspace folder of its own, and the command table.
class App {
 public:
  App(const testing::MotoWorkspace& ws, std::string name, bool connect = true) {
    // Registered even for an App without a session, so its refusals come from the absent workspace
    // and not from an unknown name.
    register_all_commands(registry_);
    if (!connect) return;
    // Each App gets a key clone and a manifest cache of its own. A change by one member can
    // therefore reach another only by way of the bucket.
    WorkspaceSession::Parts parts{std::make_shared<const S3Storage>(ws.storage()),
                                  std::move(name),
                                  folder_.path(),
                                  8,
                                  false,
                                  ws.key().clone(),
                                  make_manifest_cache()};
    state_.session->write()->emplace(std::move(parts));
  }
  // Tasks use the state, registry and event sink below, so they have to end before any member is
  // destroyed.
  ~App() { runtime_.wait_all(); }

  // Calls the command through the dispatcher and waits for its one answer.
  CommandResult call(const std::string& name, json args = json::object()) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<CommandResult> answer;
    // The responder refers to the locals of this call. It notifies while holding the mutex, so the
    // waiter cannot return and destroy the condition variable in the middle of the notification.
    dispatcher_.dispatch(name, std::move(args), [&](CommandResult r) {
      const std::lock_guard<std::mutex> held(m);
      answer.emplace(std::move(r));
      cv.notify_all();
    });
    std::unique_lock<std::mutex> held(m);
    // The predicate also covers an answer that came before the wait began.
    cv.wait_for(held, std::chrono::seconds(60), [&] { return answer.has_value(); });
    // A command that stays silent for a minute becomes an ordinary error, so the test fails with a
    // readable text instead of hanging.
    if (!answer) return err(std::string("no answer"));
    return std::move(*answer);
  }
  // Expects success and returns the value. A failure is recorded but the test goes on with null,
  // so later lines may fail as a consequence of the first.
  json ok(const std::string& name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error().text);
    return r.ok() ? r->to_json() : json();
  }
  // The counterpart for refusals: returns the error text, or an empty string after recording an
  // unexpected success.
  std::string error(const std::string& name, json args = json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r.ok()) << name << " answered " << (r.ok() ? r->dump() : "");
    return r.ok() ? "" : r.error().text;
  }
  // The file list row of `id` (null when not listed).
  json row(const std::string& id) {
    // Runs list_files anew on each call, so two calls around an action show the state before and
    // after it.
    for (const auto& r : ok("list_files")) {
      if (r.value("file_id", "") == id) return r;
    }
    return json();
  }
  const fs::path& folder() const { return folder_.path(); }

 private:
  // Declared first and so destroyed last: the folder outlasts the session that works in it.
  testing::TempDir folder_{"tavilund-app"};
  AppState state_;
  NullEventSink events_;
  CommandRegistry registry_;
  TaskRuntime runtime_;
  Dispatcher dispatcher_{registry_, state_, events_, runtime_};
};

class LockCommands : public ::testing::Test {
 protected:
  // Listing ".tavilund/locks/" needs the moto server without IAM.
  testing::MotoWorkspace ws{testing::Moto::Plain};
  std::unique_ptr<testing::Member> seeder = ws.member("Ann");

  // Runs before each test, so each one starts with the file unlocked and at its first version.
  void SetUp() override { testing::add_file(*seeder, kId, "plan.txt", "version one"); }
};

TEST_F(LockCommands, TwoMembersTakeTurnsOnOneFileThroughTheDispatcher) {
  App ann(ws, "Ann");
  App bo(ws, "Bo");

  // Ann takes a timed lock; Bo sees it and cannot take the file.
  const json path = ann.ok("checkout_file", {{"fileId", kId}, {"lockType", "timed"}});
  // kept_copy is null because no edited copy stood in the way of the checkout.
  EXPECT_EQ(path, json({{"path", (ann.folder() / "plan.txt").string()}, {"kept_copy", nullptr}}));
  EXPECT_EQ(testing::read_local(ann.folder() / "plan.txt"), "version one");
  // The status is relative to who asks: the same lock is LockedByYou for Ann and LockedByOther for
  // Bo.
  EXPECT_EQ(ann.row(kId).value("status", ""), "LockedByYou");
  const json seen = bo.row(kId);
  EXPECT_EQ(seen.value("status", ""), "LockedByOther");
  EXPECT_EQ(seen.value("locked_by", ""), "Ann");
  EXPECT_EQ(seen.value("lock_type", ""), "Timed");
  EXPECT_EQ(bo.error("checkout_file", {{"fileId", kId}, {"lockType", "timed"}}),
            "File is already locked");

  // Ann edits, the checks see it, and she checks in version 2.
  EXPECT_EQ(ann.ok("check_file_modified", {{"fileId", kId}}), false);
  testing::write_local(ann.folder() / "plan.txt", "version two");
  EXPECT_EQ(ann.ok("check_file_modified", {{"fileId", kId}}), true);
  // An id that has no file behind it is left out of the answer and does not fail the call for the
  // others.
  EXPECT_EQ(ann.ok("check_modified_files", {{"fileIds", {kId, "ffffffffffff"}}}), json({kId}));
  // lock_broken is null because Ann still held her lock when she checked in.
  EXPECT_EQ(ann.ok("checkin_file", {{"fileId", kId}}),
            json({{"lock_broken", nullptr}, {"saved_version", 2}}));
  EXPECT_EQ(bo.row(kId).value("version", 0), 2);
  // Checking in also let go of the lock; no separate unlock call is made.
  EXPECT_EQ(bo.row(kId).value("status", ""), "Available");

  // Bo's indefinite checkout gets the new bytes; Ann breaks his lock.
  const json bo_path = bo.ok("checkout_file", {{"fileId", kId}, {"lockType", "indefinite"}});
  EXPECT_EQ(testing::read_local(bo_path.at("path").get<std::string>()), "version two");
  EXPECT_EQ(ann.row(kId).value("lock_type", ""), "Indefinite");
  // The line break in the reason is dropped, not turned into a blank, so the history below reads
  // "Bo isaway".
  EXPECT_EQ(ann.ok("force_unlock_file", {{"fileId", kId}, {"reason", "Bo is\naway"}}), nullptr);
  const json history = ann.ok("get_file_history", {{"fileId", kId}});
  ASSERT_TRUE(history.is_array());
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[3].value("action", ""), "force_unlocked");
  EXPECT_EQ(history[3].value("by", ""), "Ann");
  EXPECT_EQ(history[3].value("reason", ""), "Bo isaway");
  EXPECT_EQ(bo.row(kId).value("status", ""), "Available");

  // Bo checks his copy in with nobody holding the file: saved, and told
  // whose break his lock met, as the history keeps it.
  testing::write_local(bo_path.at("path").get<std::string>(), "version three");
  const json saved = bo.ok("checkin_file", {{"fileId", kId}});
  ASSERT_TRUE(saved.contains("lock_broken")) << saved.dump();
  // The answer carries the whole history entry of the break, so Bo learns who broke his lock, and
  // why, without a second call.
  EXPECT_EQ(saved.at("lock_broken"), history[3]);
  EXPECT_EQ(saved.at("saved_version"), 3);
  EXPECT_EQ(ann.row(kId).value("version", 0), 3);
  // Still four entries: a check-in without a lock saves version 3 but adds no line to the history.
  EXPECT_EQ(ann.ok("get_file_history", {{"fileId", kId}}).size(), 4u);
}

TEST_F(LockCommands, BreakingALockNamesTheLockTimeTheRowShowed) {
  App ann(ws, "Ann");
  App bo(ws, "Bo");
  ann.ok("checkout_file", {{"fileId", kId}});
  // The time a lock was taken tells it apart from a later lock by the same member on the same
  // file.
  const json first = bo.row(kId).value("locked_at", json());
  ASSERT_TRUE(first.is_string());
  // Ann lets go and takes the file again while Bo's dialog is still open.
  ann.ok("cancel_checkout_file", {{"fileId", kId}});
  ann.ok("checkout_file", {{"fileId", kId}});
  const json second = bo.row(kId).value("locked_at", json());
  // The two checkouts must differ in their times, or the refusal below could not tell them apart.
  ASSERT_NE(first, second);

  // Bo confirmed breaking the first lock, but the second one is in place now. The times do not
  // match, so nothing is deleted and Ann keeps her lock.
  EXPECT_EQ(bo.error("force_unlock_file",
                     {{"fileId", kId}, {"reason", "away"}, {"expectedLockedAt", first}}),
            "Lock error: The lock changed while you were confirming. Refresh and try again.");
  EXPECT_EQ(bo.row(kId).value("status", ""), "LockedByOther");
  EXPECT_EQ(ann.ok("get_file_history", {{"fileId", kId}}).size(), 3u) << "no line for a refusal";

  // With the time of the lock that is really there, the same call goes through.
  EXPECT_EQ(bo.ok("force_unlock_file",
                  {{"fileId", kId}, {"reason", "away"}, {"expectedLockedAt", second}}),
            nullptr);
  EXPECT_EQ(bo.row(kId).value("status", ""), "Available");
  const json history = ann.ok("get_file_history", {{"fileId", kId}});
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[3].value("action", ""), "force_unlocked");

  // A null time is no time: the lock is deleted unread, as without the key.
  ann.ok("checkout_file", {{"fileId", kId}});
  EXPECT_EQ(
      bo.ok("force_unlock_file", {{"fileId", kId}, {"reason", "r"}, {"expectedLockedAt", nullptr}}),
      nullptr);
  EXPECT_EQ(bo.row(kId).value("status", ""), "Available");
  // Only null counts as no time; a number is refused while the arguments are read.
  EXPECT_EQ(
      bo.error("force_unlock_file", {{"fileId", kId}, {"reason", "r"}, {"expectedLockedAt", 5}}),
      "invalid args `expectedLockedAt` for command `force_unlock_file`: invalid type: "
      "integer `5`, expected a string");
}

TEST_F(LockCommands, ViewingCancellingAndTheCleanUpAnswerThroughTheDispatcher) {
  App ann(ws, "Ann");
  const json copy = ann.ok("download_copy_file", {{"fileId", kId}});
  // The viewing copy goes into a folder apart from the working copy, and the answer is the bare
  // path, not an object as for a checkout.
  EXPECT_EQ(copy, (ann.folder() / ".readonly" / "plan.txt").string());

  ann.ok("checkout_file", {{"fileId", kId}});  // no lockType: the default, timed
  EXPECT_TRUE(ann.row(kId).value("expires_at", json()).is_string());
  testing::write_local(ann.folder() / "plan.txt", "discard me");
  EXPECT_EQ(ann.ok("cancel_checkout_file", {{"fileId", kId}}), nullptr);
  // Cancelling deletes the working copy, edits included, without asking or keeping a second copy.
  EXPECT_FALSE(testing::local_exists(ann.folder() / "plan.txt"));
  EXPECT_EQ(ann.row(kId).value("status", ""), "Available");

  // Ages are the store's, so a lock written now is 0 days old: stale only
  // for a threshold below that; null and a missing key take the default.
  testing::put_lock(ws.storage(), testing::indefinite_lock(
                                      kId, "Bo", UtcTime{now_utc().seconds - 31 * 86'400, 0}));
  // The lock itself claims to be 31 days old, yet it stays, because the age is counted from when
  // the store received it.
  EXPECT_EQ(ann.ok("cleanup_stale_locks", {{"maxIndefiniteAgeDays", nullptr}}), 0);
  EXPECT_EQ(ann.ok("cleanup_stale_locks"), 0);
  // An age of 0 is above -1, so the lock goes. The answer is the number of locks removed, and the
  // repeat finds none left.
  EXPECT_EQ(ann.ok("cleanup_stale_locks", {{"maxIndefiniteAgeDays", -1}}), 1);
  EXPECT_EQ(ann.ok("cleanup_stale_locks", {{"maxIndefiniteAgeDays", -1}}), 0);
}

// A checkout over edits never checked in is refused until the member says
// yes (keepLocalEdits); the answer then names where the edits were kept.
TEST_F(LockCommands, ACheckoutOverEditsAsksAndKeepsTheMembersCopy) {
  App ann(ws, "Ann");
  App bo(ws, "Bo");
  ann.ok("checkout_file", {{"fileId", kId}, {"lockType", "timed"}});
  testing::write_local(ann.folder() / "plan.txt", "Ann's edit");
  // Breaking the lock leaves Ann's local file alone, so the file is free again while her edits
  // exist only in her own folder.
  bo.ok("force_unlock_file", {{"fileId", kId}, {"reason", "needed it"}});

  const std::string asked =
      "Your copy of 'plan.txt' has edits that were never checked in. Checking it out again would "
      "replace them.";
  EXPECT_EQ(ann.error("checkout_file", {{"fileId", kId}, {"lockType", "timed"}}), asked);
  // An explicit false is treated like the absent key: the same question comes back.
  EXPECT_EQ(ann.error("checkout_file",
                      {{"fileId", kId}, {"lockType", "timed"}, {"keepLocalEdits", false}}),
            asked);
  const json kept =
      ann.ok("checkout_file", {{"fileId", kId}, {"lockType", "timed"}, {"keepLocalEdits", true}});
  // The suffix goes before the extension, so plan.txt is kept as "plan (my edits).txt" and still
  // opens as a text file.
  const std::string beside = (ann.folder() / "plan (my edits).txt").string();
  EXPECT_EQ(kept, json({{"path", (ann.folder() / "plan.txt").string()}, {"kept_copy", beside}}));
  // The working copy is back at the bucket's version, since the edit was never checked in.
  EXPECT_EQ(testing::read_local(ann.folder() / "plan.txt"), "version one");
  EXPECT_EQ(testing::read_local(beside), "Ann's edit");
}

TEST_F(LockCommands, ArgumentsAreCheckedBeforeTheBodyRuns) {
  App ann(ws, "Ann");
  struct Case {
    std::string command;
    json args;
    std::string text;
  };
  // Each row has exactly one bad or absent key, so the expected text is unambiguous. The value 1.5
  // is refused rather than cut down to 1, and a lone string is not taken as a list of one.
  const std::vector<Case> cases = {
      {"checkout_file", json::object(),
       "invalid args `fileId` for command `checkout_file`: command checkout_file missing "
       "required key fileId"},
      {"checkout_file",
       {{"fileId", kId}, {"lockType", 5}},
       "invalid args `lockType` for command `checkout_file`: invalid type: integer `5`, "
       "expected a string"},
      {"force_unlock_file",
       {{"fileId", kId}},
       "invalid args `reason` for command `force_unlock_file`: command force_unlock_file missing "
       "required key reason"},
      {"cleanup_stale_locks",
       {{"maxExpiredGraceHours", 1.5}},
       "invalid args `maxExpiredGraceHours` for command `cleanup_stale_locks`: invalid type: "
       "floating point `1.5`, expected i64"},
      {"check_modified_files",
       {{"fileIds", "0123456789ab"}},
       "invalid args `fileIds` for command `check_modified_files`: invalid type: string "
       "\"0123456789ab\", expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(ann.error(c.command, c.args), c.text) << c.command;
  // After all the refusals there is no lock object in the bucket, so neither checkout attempt got
  // as far as its body.
  EXPECT_FALSE(testing::exists(ws.storage(), lock_key(kId)));
}

TEST_F(LockCommands, EveryCommandRefusesWhileNoWorkspaceIsConnected) {
  App idle(ws, "Ann", /*connect=*/false);
  // The arguments here are all acceptable, an empty reason and an empty id list included. They
  // have to be, because arguments are read before the session is looked at and a bad one would
  // hide the refusal under test.
  const std::vector<std::pair<std::string, json>> calls = {
      {"checkout_file", {{"fileId", kId}}},
      {"checkin_file", {{"fileId", kId}}},
      {"cancel_checkout_file", {{"fileId", kId}}},
      {"force_unlock_file", {{"fileId", kId}, {"reason", ""}}},
      {"cleanup_stale_locks", json::object()},
      {"check_file_modified", {{"fileId", kId}}},
      {"check_modified_files", {{"fileIds", json::array()}}},
      {"download_copy_file", {{"fileId", kId}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(idle.error(name, args), kNotConnected) << name;
}

}  // namespace
}  // namespace tavilund
