// A member's batch upload commits while another member cleans up: the
// clean-up's store clock runs ahead (a proxy adding its own Date), minutes
// (the batch's fresh blobs stay) or more than a day and an hour (they look
// like old orphans to it).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/interleaving_proxy.hpp"
#include "fixtures/lock_test_util.hpp"
#include "fixtures/session_test_util.hpp"
#include "fixtures/store_clock_proxy.hpp"
#include "fixtures/upload_test_util.hpp"
#include "maintenance/garbage_collect.hpp"
#include "manifest/manifest_lock.hpp"
#include "support/temp_dir.hpp"
#include "uploads/batch_engine.hpp"

namespace tavilund {
namespace {

using testing::EventLog;
using testing::manifest_now;
using testing::MotoWorkspace;
using testing::run_batch;
using testing::TempDir;
using testing::write_source;

// Ann's batch commits while Bo cleans up. Bo's clean-up sees the store's
// clock 400 s ahead (a proxy adding its own Date). Whatever Bo's clean-up
// does, no entry of Ann's is ever committed without its blob.
class UploadBatchAgainstACleanUp : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::seed_manifest(ann, testing::manifest_of({}));
    bos_listings.set_dates(testing::shifted_dates(testing::is_listing, 400));
    for (int i = 0; i < kFiles; ++i) {
      paths.push_back(write_source(dir / fmt::format("f{:02}.txt", i), fmt::format("file {}", i)));
    }
  }
  // The "locked_at" the manifest lock object carries now (none when absent).
  std::optional<UtcTime> lock_time() {
    auto body = testing::get_text(bo.storage(), std::string(kManifestLockKey));
    if (!body) return std::nullopt;
    const auto value = nlohmann::json::parse(*body, nullptr, false);
    if (!value.is_object() || !value.contains("locked_at")) return std::nullopt;
    auto at = parse_rfc3339(value["locked_at"].get<std::string>());
    return at.ok() ? std::optional<UtcTime>(*at) : std::nullopt;
  }
  // Every entry the commit added has its blob, and every file of the batch
  // is either listed or reported failed.
  void expect_no_entry_without_its_blob(const AppResult<std::vector<std::string>>& added) {
    ASSERT_TRUE(added.ok()) << display(added.error());
    EXPECT_EQ(testing::unreadable_entries(bo), std::vector<std::string>{});
    EXPECT_EQ(manifest_now(bo).files.size(), added->size());
  }

  static constexpr int kFiles = 12;
  MotoWorkspace ws{testing::Moto::Plain};
  testing::InterleavingProxy anns_link{testing::Moto::Plain};
  testing::StoreClockProxy bos_listings{testing::Moto::Plain};
  testing::Member ann{anns_link.storage(ws.bucket()), ws.key(), "Ann"};
  testing::Member bo{bos_listings.storage(ws.bucket()), ws.key(), "Bo"};
  TempDir dir{"upload-vs-gc"};
  std::vector<std::filesystem::path> paths;
  EventLog log;
};

// The commit's look at the blobs takes long: it is held while 25 s pass on
// Ann's clock, and Bo, who saw her lock as she took it, has 35 s pass on his
// (past the age after which that lock, unchanged, would be stale to him). His
// listings' dates put her blobs more than an hour old. Ann's lock is kept
// fresh meanwhile, so Bo's clean-up finds the workspace busy and deletes
// nothing.
TEST_F(UploadBatchAgainstACleanUp, ALongCommitKeepsItsLockAndItsBlobs) {
  bos_listings.set_dates(testing::shifted_dates(
      testing::is_listing, testing::past_store_margin(kOrphanBlobStaleAge).seconds));
  std::optional<Result<std::uint32_t, AppError>> cleaned;
  std::optional<UtcTime> refreshed;
  anns_link.on("GET", ws.bucket(), testing::InterleavingProxy::When::Before, [&] {
    EXPECT_FALSE(manifest_lock_is_stale(bo.view()));
    // The keeper's next write of the lock stops at the proxy until it has come.
    anns_link.hold_prefix("PUT", ws.bucket(), std::string(kManifestLockKey));
    ann.clock().advance(Duration::from_seconds(25));
    bo.clock().advance(Duration::from_seconds(35));
    // The keeper notices the time and writes the lock again.
    if (anns_link.wait_until_held()) {
      anns_link.release_held();
      anns_link.wait_until_delivered();
    }
    refreshed = lock_time();
    cleaned.emplace(garbage_collect(bo.view()));
  });
  auto added = run_batch(ann, log, paths);
  ASSERT_TRUE(anns_link.fired());
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_EQ(*refreshed, ann.clock().now());
  ASSERT_TRUE(cleaned.has_value());
  ASSERT_FALSE(cleaned->ok());
  EXPECT_EQ(display(cleaned->error()), std::string(kWorkspaceBusyText));
  expect_no_entry_without_its_blob(added);
  EXPECT_EQ(added->size(), static_cast<std::size_t>(kFiles));
}

// Bo's clean-up runs between Ann's uploads and her commit. His store's clock
// runs 400 s ahead: her blobs are seconds old all the same, and no clock
// minutes off makes them orphans. They stay, and the commit lists every file.
TEST_F(UploadBatchAgainstACleanUp, AStoreClockMinutesAheadTakesNoFreshBlobForAnOrphan) {
  std::optional<Result<std::uint32_t, AppError>> cleaned;
  anns_link.on("PUT", std::string(kManifestLockKey), testing::InterleavingProxy::When::Before,
               [&] { cleaned.emplace(garbage_collect(bo.view())); });
  auto added = run_batch(ann, log, paths);
  ASSERT_TRUE(anns_link.fired());
  ASSERT_TRUE(cleaned.has_value());
  ASSERT_TRUE(cleaned->ok()) << display(cleaned->error());
  EXPECT_EQ(**cleaned, 0u);
  expect_no_entry_without_its_blob(added);
  EXPECT_EQ(added->size(), static_cast<std::size_t>(kFiles));
}

// Bo's store's dates put Ann's blobs more than an hour old: his clean-up
// deletes them as orphans between her uploads and her commit. The commit
// looks at every blob under its lock: the files fail, none is listed without
// its content.
TEST_F(UploadBatchAgainstACleanUp, BlobsCleanedUpBeforeTheCommitAreNeverListed) {
  bos_listings.set_dates(testing::shifted_dates(
      testing::is_listing, testing::past_store_margin(kOrphanBlobStaleAge).seconds));
  std::optional<Result<std::uint32_t, AppError>> cleaned;
  anns_link.on("PUT", std::string(kManifestLockKey), testing::InterleavingProxy::When::Before,
               [&] { cleaned.emplace(garbage_collect(bo.view())); });
  auto added = run_batch(ann, log, paths);
  ASSERT_TRUE(anns_link.fired());
  ASSERT_TRUE(cleaned.has_value());
  ASSERT_TRUE(cleaned->ok()) << display(cleaned->error());
  EXPECT_EQ(**cleaned, static_cast<std::uint32_t>(kFiles));
  expect_no_entry_without_its_blob(added);
  EXPECT_TRUE(added->empty());
  std::size_t vanished = 0;
  for (const auto& o : log.outcomes()) {
    vanished += o["kind"] == "failed" && o["reason"] == std::string(kBlobVanishedReason);
  }
  EXPECT_EQ(vanished, static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace tavilund
