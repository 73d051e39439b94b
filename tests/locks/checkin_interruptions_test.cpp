// A check-in interrupted at each of its steps: its member's process ends
// right after the step (nothing more of it reaches the store), the step is
// refused, or the step is held back until another member has acted. Whatever
// happens, every version the index lists stays readable, no version that was
// committed is lost, and the next steps of both members work.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/lock_test_util.hpp"
#include "fixtures/member_link.hpp"
#include "locks/break_locks.hpp"
#include "locks/checkin.hpp"
#include "locks/checkout.hpp"
#include "manifest/stored_content.hpp"
#include "support/temp_dir.hpp"
#include "workspace/checksum_records.hpp"
#include "workspace/viewing_copy.hpp"

namespace tavilund {
namespace {

using testing::Desk;
using testing::kId;
using testing::MemberLink;
namespace fs = std::filesystem;

constexpr std::string_view kAnnsEdit = "Ann's edit";
constexpr std::string_view kBosEdit = "Bo's edit";
const std::string kCommit = "PUT " + std::string(kManifestKey);

// The committed content of every entry as `m` reads it ("" for one that
// cannot be read), without completing any copy.
std::string committed(const testing::Member& m, const std::string& id) {
  const FileEntry entry = testing::stored_entry(m, id);
  auto content = read_committed_content(m.view(), id, entry, CompleteCopies::No);
  if (!content.ok() || !content->has_value()) return "";
  return to_string((*content)->plain);
}

// Ann has checked "plan.txt" out and edited it; everything she sends goes
// through her link, which the test interrupts. Bo and the store's clock are
// the test's.
struct Scene {
  Scene() {
    testing::add_file(bo.member(), kId, "plan.txt", "version one");
    EXPECT_TRUE(perform_checkout(ann.view(), kId, LockType::Timed).ok());
    testing::write_local(ann / "plan.txt", std::string(kAnnsEdit));
  }

  // Keeps Ann's local records as they are at the moment her process ends,
  // and puts them back after her check-in returned: what her machine holds
  // is what it held then.
  std::function<void()> keep_records() {
    return [this] {
      kept.emplace("tavilund-kept-records");
      fs::copy(ann.folder() / ".checksums", kept->path() / "records", fs::copy_options::recursive);
    };
  }
  void restore_records() {
    if (!kept) return;
    fs::remove_all(ann.folder() / ".checksums");
    fs::copy(kept->path() / "records", ann.folder() / ".checksums", fs::copy_options::recursive);
  }

  // Ann again, in a process started after hers ended.
  WorkspaceView ann_again() const {
    return WorkspaceView{restarted.view(), ann.folder(), 8, false};
  }

  ManualClock store_clock{testing::kTestNow};
  testing::MemoryWorkspace ws{ServiceBehaviour{}, &store_clock};
  std::shared_ptr<MemberLink> link = std::make_shared<MemberLink>(ws.shared_store());
  Desk ann{std::make_unique<testing::Member>(link, ws.key(), "Ann")};
  Desk bo{ws.member("Bo")};
  testing::Member restarted{ws.shared_store(), ws.key(), "Ann"};
  std::optional<testing::TempDir> kept;
};

// What Ann's check-in sends, one entry per request, when nothing interrupts it.
std::vector<std::string> requests_of_a_checkin() {
  Scene scene;
  const std::size_t before = scene.link->seen();
  EXPECT_TRUE(checkin_file(scene.ann.view(), kId, std::nullopt).ok());
  const auto log = scene.link->log();
  return std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
}

// True when `what` is the request that commits (its position counted from 1).
std::size_t commit_position(const std::vector<std::string>& requests) {
  for (std::size_t i = 0; i < requests.size(); ++i) {
    if (requests[i] == kCommit) return i + 1;
  }
  return 0;
}

TEST(InterruptedCheckin, TheCheckinCommitsWithOneIndexWrite) {
  const auto requests = requests_of_a_checkin();
  ASSERT_EQ(std::count(requests.begin(), requests.end(), kCommit), 1)
      << ::testing::PrintToString(requests);
  // The index write comes before the copy over the blob.
  const auto copy = std::find(requests.begin(), requests.end(), "COPY .tavilund/files/" + kId);
  ASSERT_NE(copy, requests.end());
  EXPECT_LT(commit_position(requests), static_cast<std::size_t>(copy - requests.begin()) + 1);
}

// Ann's process ends right after each request of her check-in in turn. Bo
// then finds the version the index lists readable (hers once her index write
// landed, the one before otherwise), takes the file over, and checks his own
// edit in; Ann, started again, is told that Bo checked in meanwhile, and her
// copy stays.
TEST(InterruptedCheckin, EndedAfterAnyRequestLosesNoCommittedVersion) {
  const auto requests = requests_of_a_checkin();
  const std::size_t commit = commit_position(requests);
  ASSERT_NE(commit, 0u);
  for (std::size_t n = 1; n <= requests.size(); ++n) {
    SCOPED_TRACE("ended after " + requests[n - 1]);
    Scene scene;
    ManualClock& store_clock = scene.store_clock;
    const testing::MemoryWorkspace& ws = scene.ws;
    const std::shared_ptr<MemberLink>& link = scene.link;
    Desk& ann = scene.ann;
    Desk& bo = scene.bo;
    link->arm(MemberLink::Fault::EndAfter, n, scene.keep_records());
    ::testing::internal::CaptureStderr();
    (void)checkin_file(ann.view(), kId, std::nullopt);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(link->ended());
    scene.restore_records();

    const bool hers = n >= commit;
    const std::string expected(hers ? kAnnsEdit : "version one");
    // Her manifest lock, if she held it, is stale by the store's clock.
    store_clock.advance(testing::kManifestLockLeftBehind);
    EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, hers ? 2u : 1u);
    EXPECT_EQ(committed(bo.member(), kId), expected);
    auto view = download_copy_file(bo.view(), kId);
    ASSERT_TRUE(view.ok()) << display(view.error());
    EXPECT_EQ(testing::read_local(*view), expected);

    ASSERT_TRUE(force_unlock_with_history(bo.member().view(), kId, "Ann is away").ok());
    auto taken = perform_checkout(bo.view(), kId, LockType::Timed);
    ASSERT_TRUE(taken.ok()) << display(taken.error());
    EXPECT_EQ(testing::read_local(bo / "plan.txt"), expected);
    testing::write_local(bo / "plan.txt", std::string(kBosEdit));
    auto bos = checkin_file(bo.view(), kId, std::nullopt);
    ASSERT_TRUE(bos.ok()) << display(bos.error());
    EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, hers ? 3u : 2u);
    EXPECT_EQ(testing::blob_content(bo.member(), kId), kBosEdit);
    EXPECT_EQ(testing::list_keys(ws.store(), ".tavilund/staging/"), std::vector<std::string>{});

    // Ann checks her copy in again. Where her records already knew her
    // version as committed, there is nothing to save; otherwise she is told
    // that Bo checked in meanwhile. Either way Bo's version stays.
    // (A check-in that had ended completely left no record: her copy is no
    // checked-out copy any more, and the window offers no check-in of it.)
    if (!load_checksum_record(ann.folder(), kId)) continue;
    auto anns = checkin_file(scene.ann_again(), kId, std::nullopt);
    if (anns.ok()) {
      EXPECT_TRUE(hers);
    } else {
      const std::string said = display(anns.error());
      EXPECT_EQ(said.rfind("Bo checked in a newer version of 'plan.txt'", 0), 0u) << said;
      // A version that may be hers is never told as nothing saved.
      if (hers) {
        EXPECT_EQ(said.find("Nothing was saved"), std::string::npos) << said;
        EXPECT_NE(said.find("may have been saved as version 2 before Bo's version 3"),
                  std::string::npos)
            << said;
      } else {
        EXPECT_NE(said.find("Nothing was saved"), std::string::npos) << said;
      }
    }
    EXPECT_EQ(testing::read_local(ann / "plan.txt"), kAnnsEdit);
    EXPECT_EQ(testing::stored_entry(bo.member(), kId).uploaded_by, "Bo");
    EXPECT_EQ(testing::blob_content(bo.member(), kId), kBosEdit);
  }
}

// The storage stops answering Ann right after her index write landed: her
// version is committed, and she is told so, with what failed after it (the
// release), never a bare storage error. Her repeat releases the lock and
// makes no further version.
TEST(InterruptedCheckin, AnOutageRightAfterTheCommitIsToldAsTheVersionSaved) {
  const auto requests = requests_of_a_checkin();
  const std::size_t commit = commit_position(requests);
  ASSERT_NE(commit, 0u);
  Scene scene;
  scene.link->arm(MemberLink::Fault::EndAfter, commit);
  ::testing::internal::CaptureStderr();
  auto anns = checkin_file(scene.ann.view(), kId, std::nullopt);
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(anns.ok());
  const std::string said = display(anns.error());
  EXPECT_EQ(said.rfind("Your changes to 'plan.txt' were saved as version 2, but the lock could not "
                       "be released: S3 error: ",
                       0),
            0u)
      << said;
  EXPECT_TRUE(said.ends_with(". Check the file in again to release it.")) << said;
  EXPECT_EQ(testing::stored_entry(scene.bo.member(), kId).version, 2u);
  EXPECT_EQ(committed(scene.bo.member(), kId), kAnnsEdit);

  auto again = checkin_file(scene.ann_again(), kId, std::nullopt);
  ASSERT_TRUE(again.ok()) << display(again.error());
  EXPECT_EQ(testing::stored_entry(scene.bo.member(), kId).version, 2u);
  EXPECT_FALSE(testing::has_lock(scene.bo.member(), kId));
}

// Each request of Ann's check-in in turn is refused. A check-in that says it
// saved her edit committed it; one that failed can simply be repeated, and
// then her edit is the next version, once.
TEST(InterruptedCheckin, ARefusedRequestIsToldAndARepeatSavesTheEditOnce) {
  const auto requests = requests_of_a_checkin();
  for (std::size_t n = 1; n <= requests.size(); ++n) {
    SCOPED_TRACE("refused " + requests[n - 1]);
    Scene scene;
    ManualClock& store_clock = scene.store_clock;
    const std::shared_ptr<MemberLink>& link = scene.link;
    Desk& ann = scene.ann;
    Desk& bo = scene.bo;
    link->arm(MemberLink::Fault::Refuse, n);
    ::testing::internal::CaptureStderr();
    auto first = checkin_file(ann.view(), kId, std::nullopt);
    (void)::testing::internal::GetCapturedStderr();

    const FileEntry now = testing::stored_entry(bo.member(), kId);
    if (first.ok()) {
      EXPECT_EQ(now.version, 2u);
      EXPECT_EQ(committed(bo.member(), kId), kAnnsEdit);
    } else {
      // Whatever was committed is readable.
      EXPECT_EQ(committed(bo.member(), kId), now.version == 2 ? kAnnsEdit : "version one");
      // Her manifest lock, if a release was refused, is stale by now.
      store_clock.advance(testing::kManifestLockLeftBehind);
      auto again = checkin_file(ann.view(), kId, std::nullopt);
      ASSERT_TRUE(again.ok()) << display(first.error()) << " / " << display(again.error());
    }
    EXPECT_EQ(testing::stored_entry(bo.member(), kId).version, 2u);
    EXPECT_EQ(committed(bo.member(), kId), kAnnsEdit);
    EXPECT_FALSE(testing::has_lock(bo.member(), kId));
    auto view = download_copy_file(bo.view(), kId);
    ASSERT_TRUE(view.ok()) << display(view.error());
    EXPECT_EQ(testing::read_local(*view), kAnnsEdit);
  }
}

// Each request of Ann's check-in in turn is held back while Bo breaks her
// lock, checks the file out and checks his edit in (her manifest lock, if
// she holds it, has gone stale meanwhile), and only then reaches the store.
// Bo's acknowledged version is never replaced by Ann's edit of the version
// before it, and what Ann is told is true.
TEST(InterruptedCheckin, ARequestHeldWhileAnotherMemberTakesTheFileOverReplacesNothing) {
  const auto requests = requests_of_a_checkin();
  for (std::size_t n = 1; n <= requests.size(); ++n) {
    SCOPED_TRACE("held " + requests[n - 1]);
    Scene scene;
    ManualClock& store_clock = scene.store_clock;
    const std::shared_ptr<MemberLink>& link = scene.link;
    Desk& ann = scene.ann;
    Desk& bo = scene.bo;
    link->arm(MemberLink::Fault::Hold, n);
    std::optional<Status<AppError>> anns;
    ::testing::internal::CaptureStderr();
    std::thread checkin([&] { anns.emplace(checkin_file(ann.view(), kId, std::nullopt)); });
    ASSERT_TRUE(link->wait_held());

    store_clock.advance(testing::kManifestLockLeftBehind);
    ASSERT_TRUE(force_unlock_with_history(bo.member().view(), kId, "needed it now").ok());
    auto taken = perform_checkout(bo.view(), kId, LockType::Timed);
    ASSERT_TRUE(taken.ok()) << display(taken.error());
    const std::string bo_got = testing::read_local(bo / "plan.txt");
    testing::write_local(bo / "plan.txt", std::string(kBosEdit));
    auto bos = checkin_file(bo.view(), kId, std::nullopt);
    link->release();
    checkin.join();
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(anns.has_value());

    const FileEntry last = testing::stored_entry(bo.member(), kId);
    EXPECT_EQ(committed(bo.member(), kId), last.uploaded_by == "Bo" ? kBosEdit
                                           : last.version == 2      ? kAnnsEdit
                                                                    : "version one");
    if (bos.ok()) {
      EXPECT_EQ(last.uploaded_by, "Bo");
      EXPECT_EQ(committed(bo.member(), kId), kBosEdit);
    }
    // Saved means saved: her edit was the index's version, the one Bo built on.
    if (anns->ok()) {
      EXPECT_EQ(bo_got, kAnnsEdit);
    }
    EXPECT_EQ(testing::read_local(ann / "plan.txt"), kAnnsEdit);
    // The next steps work: any staged object left is no obstacle, and the
    // copy over the blob is made by the next reader.
    store_clock.advance(testing::kManifestLockLeftBehind);
    auto view = download_copy_file(bo.view(), kId);
    ASSERT_TRUE(view.ok()) << display(view.error());
    EXPECT_EQ(testing::read_local(*view), committed(bo.member(), kId));
  }
}

}  // namespace
}  // namespace tavilund
