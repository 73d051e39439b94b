// backup_all and garbage_collect through the dispatcher, on a workspace of the
// plain moto (garbage_collect lists ".tavilund/files/").
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "crypto/envelope.hpp"
#include "fixtures/lock_test_util.hpp"
#include "manifest/manifest_fetch.hpp"
#include "support/command_contract.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Keeps every event the commands send, in order.
class RecordedEvents final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    // A command may emit from a thread other than the test's, so each access to the list takes the
    // mutex.
    const std::lock_guard<std::mutex> held(mu_);
    // The payload keeps its key order; going through text turns it into plain json, so a
    // comparison does not depend on the order in which a command wrote its keys.
    seen_.push_back({std::string(name), json::parse(payload.dump())});
  }
  // Returns a copy made under the lock, so the caller can walk it while further events arrive.
  std::vector<std::pair<std::string, json>> seen() const {
    const std::lock_guard<std::mutex> held(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, json>> seen_;
};

// The events the contract says `command` sends.
std::vector<std::string> described_sends(const std::string& command) {
  const auto& contract = testing::load_command_contract();
  EXPECT_TRUE(contract.ok());
  // An ASSERT cannot be used in a function that returns a value, so the failure is recorded above
  // and this return keeps value() from being called on an error.
  if (!contract.ok()) return {};
  for (const auto& c : contract.value()) {
    if (c.name == command) return c.sends;
  }
  return {};
}

// A fixture that starts without a session: a test calls connect() itself, so the same dispatcher
// can also be tried unconnected.
class MaintenanceCommands : public ::testing::Test {
 protected:
  MaintenanceCommands() { register_all_commands(registry); }
  // This body runs before the members are destroyed, so tasks still running finish while the
  // state, events and registry they may use exist.
  ~MaintenanceCommands() override { runtime.wait_all(); }

  void connect() {
    // The session gets a clone of the key, so ws keeps its own and member() can still read and
    // write the same bucket.
    WorkspaceSession::Parts parts{std::make_shared<const S3Storage>(ws.storage()),
                                  "Ann",
                                  dir.path(),
                                  8,
                                  false,
                                  ws.key().clone(),
                                  make_manifest_cache()};
    state.session->write()->emplace(std::move(parts));
  }
  // What the session's own operations would see (same bucket, same key).
  std::unique_ptr<testing::Member> member() const { return ws.member("Ann"); }

  // The answer: {"ok": value} or {"err": text}.
  json call(const std::string& name, json args = json::object()) {
    // A promise cannot be copied, so the callback holds it through a shared pointer, which also
    // keeps it alive until the answer is set.
    auto answered = std::make_shared<std::promise<json>>();
    auto future = answered->get_future();
    dispatcher.dispatch(name, std::move(args), [answered](CommandResult r) {
      answered->set_value(r.ok() ? json{{"ok", json::parse(r.value().dump())}}
                                 : json{{"err", r.error().text}});
    });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready) << name;
    return future.get();
  }

  testing::MotoWorkspace ws{testing::Moto::Plain};
  testing::TempDir dir{"tavilund-maintenance"};
  AppState state;
  RecordedEvents events;
  CommandRegistry registry;
  TaskRuntime runtime;
  // Declared last because it is built from the four members above; it is therefore also the first
  // to be destroyed.
  Dispatcher dispatcher{registry, state, events, runtime};
};

TEST_F(MaintenanceCommands, BothRefuseWithoutAWorkspaceAndBackupNeedsItsFolder) {
  const json not_connected = {
      {"err", "Not connected \u2014 please connect to your workspace first"}};
  EXPECT_EQ(call("garbage_collect"), not_connected);
  EXPECT_EQ(call("backup_all", {{"backupDir", (dir / "b").string()}}), not_connected);
  // There is still no session here, yet the answer is about the missing key: arguments are checked
  // before the connection.
  EXPECT_EQ(call("backup_all"),
            (json{{"err",
                   "invalid args `backupDir` for command `backup_all`: command backup_all "
                   "missing required key backupDir"}}));
  EXPECT_FALSE(fs::exists(dir / "b"));
}

TEST_F(MaintenanceCommands, BackupSavesTheFilesAndCleanUpKeepsLiveAndYoungBlobs) {
  connect();
  // The bucket has no manifest yet. Without one no blob could be told to be listed, so the command
  // must refuse rather than count them all as orphans.
  EXPECT_EQ(call("garbage_collect"),
            (json{{"err",
                   "Refusing to clean up: the workspace manifest is missing from the "
                   "bucket."}}));

  auto m = member();
  auto sealed = encrypt_envelope(to_bytes("the plan"), m->key());
  ASSERT_TRUE(sealed.ok());
  ASSERT_TRUE(put_object(m->storage(), ".tavilund/files/0123456789ab", *sealed, false).ok());
  // The manifest seeded below leaves this id out, which makes it the candidate for the clean-up at
  // the end.
  ASSERT_TRUE(put_object(m->storage(), ".tavilund/files/ffffffffffff", *sealed, false).ok());
  FileEntry plan = testing::entry("plan.txt", "docs");
  // The checksum is that of the plain text, not of the sealed bytes in the bucket.
  plan.checksum_sha256 = sha256_hex(std::string_view("the plan"));
  // A second entry whose blob is gone: the answer says it was left out.
  testing::seed_manifest(*m, testing::manifest_of({{"0123456789ab", plan},
                                                   {"aaaaaaaaaaaa", testing::entry("gone.txt")}}));

  const fs::path backup = dir / "backups" / "one";
  const json skipped = json::array({{{"file_id", "aaaaaaaaaaaa"},
                                     {"name", "gone.txt"},
                                     {"folder", ""},
                                     {"reason",
                                      "download failed: Object not found: "
                                      ".tavilund/files/aaaaaaaaaaaa"}}});
  // One unreadable file does not fail the backup: the answer is still ok, with that file under
  // "skipped".
  EXPECT_EQ(call("backup_all", {{"backupDir", backup.string()}}),
            (json{{"ok", {{"saved", json::array({"plan.txt"})}, {"skipped", skipped}}}}));
  EXPECT_EQ(testing::read_local(backup / "docs" / "plan.txt"), "the plan");
  EXPECT_TRUE(fs::exists(backup / "manifest.json"));
  // It told the page how far it had come: once the manifest was read, then
  // after each file, under the event the contract names.
  const auto seen = events.seen();
  // Two listed files give 1 + 2 = 3 events, the skipped one included. It is an ASSERT because the
  // checks below index up to seen[2].
  ASSERT_EQ(seen.size(), 3u);
  // Comparing whole lists also requires that the contract names exactly one event for the command.
  for (const auto& [name, payload] : seen)
    EXPECT_EQ(std::vector<std::string>{name}, described_sends("backup_all"));
  EXPECT_EQ(
      seen[0].second,
      (json{{"completed", 0}, {"total", 2}, {"current_file", ""}, {"saved", 0}, {"skipped", 0}}));
  EXPECT_EQ(seen[2].second["completed"], 2);
  EXPECT_EQ(seen[2].second["saved"], 1);
  EXPECT_EQ(seen[2].second["skipped"], 1);

  // The unlisted blob was stored just now: too young to be an orphan.
  EXPECT_EQ(call("garbage_collect"), (json{{"ok", 0}}));
  EXPECT_TRUE(testing::exists(m->storage(), ".tavilund/files/ffffffffffff"));
}

}  // namespace
}  // namespace tavilund
