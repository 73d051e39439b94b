// The batch engine against moto: the event stream, the commit's re-checks
// against changes made by another member while the batch runs, the size cap,
// and cancellation with the first blob writes held back by a proxy.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crypto/envelope.hpp"
#include "fixtures/lock_test_util.hpp"
#include "fixtures/session_test_util.hpp"
#include "fixtures/store_clock_proxy.hpp"
#include "fixtures/upload_test_util.hpp"
#include "manifest/file_names.hpp"
#include "manifest/manifest_lock.hpp"
#include "manifest/object_keys.hpp"
#include "s3/write_conditions.hpp"
#include "support/read_limit.hpp"
#include "support/temp_dir.hpp"
#include "uploads/batch_engine.hpp"
#include "uploads/upload_file.hpp"
#include "uploads/upload_source.hpp"

namespace tavilund {
namespace {

using nlohmann::ordered_json;
using testing::EventLog;
using testing::manifest_now;
using testing::MotoWorkspace;
using testing::RecordedEvent;
using testing::run_batch;
using testing::TempDir;
using testing::write_source;

std::string id_of(const MasterKey& key, std::string_view content) {
  return mint_file_id(key, to_bytes(std::string(content)), 0);
}

std::string progress(std::uint32_t completed, std::uint32_t total, const std::string& current,
                     std::uint32_t skipped, std::uint32_t failed) {
  return "upload_progress " +
         json::write_text(UploadProgress{completed, total, current, skipped, failed},
                          upload_progress_record());
}

std::string outcome(const BatchEntryOutcome& o) {
  return "upload_batch_outcome " + json::write_text(o, batch_entry_outcome_record());
}

TEST(UploadBatch, AMixedBatchSendsEveryOutcomeInItsPlace) {
  MotoWorkspace ws;
  auto ann = ws.member("Ann");
  TempDir dir("upload-batch");
  auto taken = upload_file(ann->view(), write_source(dir / "seed" / "taken.txt", "old"), "");
  ASSERT_TRUE(taken.ok()) << display(taken.error());

  const std::string too_long(256, 'n');  // no such file: refused before any read
  const std::vector<std::filesystem::path> paths = {
      write_source(dir / "a.txt", "alpha"),
      write_source(dir / "taken.txt", "other"),
      dir / too_long,
      write_source(dir / "config.json", "{}"),
      write_source(dir / "dup1.txt", "same"),
      write_source(dir / "sub" / "a.txt", "beta"),
      write_source(dir / "dup2.txt", "same"),
      dir / "missing.txt",
  };
  EventLog log;
  auto added = run_batch(*ann, log, paths);
  ASSERT_TRUE(added.ok()) << display(added.error());

  const auto got = log.texts();
  const auto events = log.events();
  std::vector<std::string> want = {
      outcome(BatchEntryOutcome::skipped_name_conflict("taken.txt")),
      outcome(BatchEntryOutcome::rejected(too_long, std::string(kNameTooLongReason))),
      outcome(BatchEntryOutcome::rejected("config.json", "Invalid file name: reserved name")),
      outcome(BatchEntryOutcome::skipped_name_conflict("a.txt")),
      progress(0, 4, "", 4, 0),
  };
  // The four tasks end in any order; each sends its progress, then its outcome.
  ASSERT_EQ(got.size(), want.size() + 8 + 1) << ::testing::PrintToString(got);
  const std::string same = id_of(ws.key(), "same");
  std::uint32_t failed = 0;
  std::vector<std::string> dup_order, commit_order;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& event = events[want.size()];
    ASSERT_EQ(event.name, kUploadProgressEvent);
    const std::string name = event.payload["current_file"];
    if (name == "missing.txt") ++failed;
    want.push_back(progress(static_cast<std::uint32_t>(i + 1), 4, name, 4, failed));
    if (name == "a.txt") {
      want.push_back(outcome(BatchEntryOutcome::uploaded(id_of(ws.key(), "alpha"), name, 5)));
      commit_order.push_back(id_of(ws.key(), "alpha"));
    } else if (name == "missing.txt") {
      want.push_back(outcome(BatchEntryOutcome::failed(
          name, unreadable_source_reason("No such file or directory (os error 2)"))));
    } else {
      // The second copy may find the first one's blob (or meet its write).
      const auto kind = events[want.size()].payload["kind"];
      want.push_back(outcome(kind == "blob_reused" ? BatchEntryOutcome::blob_reused(same, name, 4)
                                                   : BatchEntryOutcome::uploaded(same, name, 4)));
      if (dup_order.empty()) commit_order.push_back(same);
      dup_order.push_back(name);
    }
  }
  ASSERT_EQ(dup_order.size(), 2u);
  // The copy whose task ended later is refused at the commit.
  want.push_back(outcome(BatchEntryOutcome::skipped_duplicate(same, dup_order[1], dup_order[0])));
  EXPECT_EQ(got, want);
  EXPECT_EQ(*added, commit_order);

  const Manifest m = manifest_now(*ann);
  EXPECT_EQ(m.files.size(), 3u);
  EXPECT_EQ(m.files.at(same).name, dup_order[0]);
  EXPECT_TRUE(testing::exists(ann->storage(), blob_key(same)));
}

// On a store that checks no write (every conditional write answered 501),
// another member's index write, whose look came before the commit's, lands
// right after it: the commit is made again on his index, and tells each of
// its outcomes once.
TEST(UploadBatch, ACommitWrittenOverRightAfterIsMadeAgainAndTellsItsOutcomesOnce) {
  ServiceBehaviour unchecked;
  unchecked.create_only_writes = Condition::NotImplemented;
  unchecked.if_match_writes = Condition::NotImplemented;
  testing::MemoryWorkspace ws(unchecked);
  auto ann = ws.member("Ann");
  auto bo = ws.member("Bo");
  TempDir dir("upload-batch");
  ::testing::internal::CaptureStderr();
  // Two uploads teach the store the service's 501s (create-only, If-Match).
  ASSERT_TRUE(upload_file(ann->view(), write_source(dir / "seed" / "taken.txt", "old"), "").ok());
  ASSERT_TRUE(upload_file(ann->view(), write_source(dir / "seed" / "more.txt", "more"), "").ok());
  const Manifest before = manifest_now(*ann);
  const std::size_t writes_before = ws.store().count(StoreOp::Put, kManifestKey);
  ws.store().at(OpMatch{StoreOp::Put, std::string(kManifestKey)}, OpWhen::After,
                [&] { ASSERT_TRUE(save_manifest(bo->view(), before).ok()); });
  EventLog log;
  auto added = run_batch(
      *ann, log, {write_source(dir / "a.txt", "alpha"), write_source(dir / "dup.txt", "old")});
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(added.ok()) << display(added.error());
  EXPECT_EQ(*added, std::vector<std::string>{id_of(ws.key(), "alpha")});
  EXPECT_EQ(manifest_now(*ann).files.count(id_of(ws.key(), "alpha")), 1u);
  int duplicates = 0;
  for (const auto& o : log.outcomes()) duplicates += o["kind"] == "skipped_duplicate";
  EXPECT_EQ(duplicates, 1);
  // Hers, his, hers again.
  EXPECT_EQ(ws.store().count(StoreOp::Put, kManifestKey) - writes_before, 3u);
}

TEST(UploadBatch, AnEmptyBatchSendsOnlyTheOpeningProgressAndTakesNoLock) {
  MotoWorkspace ws;
  auto ann = ws.member("Ann");
  EventLog log;
  auto added = run_batch(*ann, log, {});
  ASSERT_TRUE(added.ok());
  EXPECT_TRUE(added->empty());
  EXPECT_EQ(log.texts(), std::vector<std::string>{progress(0, 0, "", 0, 0)});
  EXPECT_FALSE(testing::exists(ann->storage(), std::string(kManifestKey)));
}

TEST(UploadBatch, TheSizeCapAdmitsExactly100MiB) {
  MotoWorkspace ws;
  // A 100 MiB write that outlasts an attempt's limit on a loaded machine is
  // retried and then found stored ("blob_reused"): the cap, not the retry, is
  // what this test is about, so its attempts get time enough.
  S3ClientOptions options = testing::sync_test_options();
  options.attempt_timeout = std::chrono::seconds(300);
  options.operation_timeout = std::chrono::seconds(600);
  auto ann = ws.member("Ann", options);
  TempDir dir("upload-batch");
  const auto exact = testing::sparse_source(dir / "exact.bin", kMaxFileContentBytes);
  const auto over = testing::sparse_source(dir / "over.bin", kMaxFileContentBytes + 1);
  EventLog log;
  auto added = run_batch(*ann, log, {over, exact});
  ASSERT_TRUE(added.ok()) << display(added.error());
  ASSERT_EQ(added->size(), 1u);
  EXPECT_EQ(manifest_now(*ann).files.at(added->front()).size, kMaxFileContentBytes);

  std::map<std::string, ordered_json> by_name;
  for (const auto& o : log.outcomes()) by_name[o["name"]] = o;
  EXPECT_EQ(by_name["exact.bin"]["kind"], "uploaded");
  EXPECT_EQ(json::write(by_name["over.bin"]),
            json::write_text(BatchEntryOutcome::rejected("over.bin", size_cap_reason()),
                             batch_entry_outcome_record()));
  // The refusal counts as failed from its own progress event on.
  for (const auto& e : log.events()) {
    if (e.name == kUploadProgressEvent && e.payload["current_file"] == "over.bin") {
      EXPECT_EQ(e.payload["failed"], 1);
    }
  }
}

// Another member changes the workspace after this batch took its snapshot:
// the hook runs on the opening progress event, before any task starts.
TEST(UploadBatch, TheCommitRechecksAgainstAnotherMembersChanges) {
  MotoWorkspace ws;
  auto ann = ws.member("Ann");
  auto bo = ws.member("Bo");
  TempDir dir("upload-batch");
  const auto mine = write_source(dir / "ann" / "report.pdf", "ann's report");
  const auto theirs = write_source(dir / "bo" / "report.pdf", "bo's report");

  EventLog log;
  log.on_event([&](const testing::RecordedEvent& e) {
    if (e.name != kUploadProgressEvent || e.payload["completed"] != 0) return;
    auto r = upload_file(bo->view(), theirs, "shared");
    EXPECT_TRUE(r.ok()) << display(r.error());
  });
  auto added = run_batch(*ann, log, {mine}, "shared");
  ASSERT_TRUE(added.ok()) << display(added.error());
  EXPECT_TRUE(added->empty());

  const std::string my_id = id_of(ws.key(), "ann's report");
  const auto outcomes = log.outcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0]["kind"], "uploaded");
  EXPECT_EQ(json::write(outcomes[1]),
            json::write_text(BatchEntryOutcome::skipped_name_conflict("report.pdf"),
                             batch_entry_outcome_record()));
  // The refused blob stays for the clean-up (a delete of it that reached the
  // store late could still match it when the same content is uploaded
  // again); Bo's file is whole.
  EXPECT_TRUE(testing::exists(ann->storage(), blob_key(my_id)));
  const Manifest m = manifest_now(*ann);
  ASSERT_EQ(m.files.size(), 1u);
  const std::string bo_id = id_of(ws.key(), "bo's report");
  EXPECT_EQ(m.files.at(bo_id).uploaded_by, "Bo");
  EXPECT_TRUE(testing::exists(ann->storage(), blob_key(bo_id)));
}

// Content another member listed after this batch's snapshot (in another
// folder, under another name) is found by the commit: the file is skipped as a
// duplicate of that entry, whose blob it shares and leaves in place.
TEST(UploadBatch, TheCommitFindsContentListedMeanwhile) {
  MotoWorkspace ws;
  auto ann = ws.member("Ann");
  auto bo = ws.member("Bo");
  TempDir dir("upload-batch");
  const auto mine = write_source(dir / "ann" / "report.pdf", "the same report");
  const auto theirs = write_source(dir / "bo" / "final.pdf", "the same report");

  EventLog log;
  log.on_event([&](const testing::RecordedEvent& e) {
    if (e.name != kUploadProgressEvent || e.payload["completed"] != 0) return;
    auto r = upload_file(bo->view(), theirs, "elsewhere");
    EXPECT_TRUE(r.ok()) << display(r.error());
  });
  auto added = run_batch(*ann, log, {mine}, "shared");
  ASSERT_TRUE(added.ok()) << display(added.error());
  EXPECT_TRUE(added->empty());

  const std::string id = id_of(ws.key(), "the same report");
  const auto outcomes = log.outcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(json::write(outcomes[1]),
            json::write_text(BatchEntryOutcome::skipped_duplicate(id, "report.pdf", "final.pdf"),
                             batch_entry_outcome_record()));
  const Manifest m = manifest_now(*ann);
  ASSERT_EQ(m.files.size(), 1u);
  EXPECT_EQ(m.files.at(id).folder, "elsewhere");
  EXPECT_TRUE(testing::exists(ann->storage(), blob_key(id)));
}

// An identifier comes from the key and the first content of a file, so a live
// entry of another member can carry this batch's identifier with other
// content (checked in since). Refusing this batch's file must not delete
// that member's blob.
TEST(UploadBatch, ARefusedFileNeverTakesALiveEntrysBlobWithIt) {
  MotoWorkspace ws;
  auto ann = ws.member("Ann");
  auto bo = ws.member("Bo");
  TempDir dir("upload-batch");
  const std::string content = "first version";
  const std::string shared_id = id_of(ws.key(), content);

  EventLog log;
  log.on_event([&](const testing::RecordedEvent& e) {
    if (e.name != kUploadProgressEvent || e.payload["completed"] != 0) return;
    // Bo uploaded this content as notes.txt and checked in a new version.
    testing::put_text(bo->storage(), blob_key(shared_id), "bo's checked-in blob");
    auto changed = change_manifest(bo->view(), [&](Manifest& m) -> Status<AppError> {
      FileEntry entry = testing::entry("notes.txt");
      entry.checksum_sha256 = std::string(64, 'b');
      entry.version = 2;
      m.files.insert_or_assign(shared_id, entry);
      return kOk;
    });
    EXPECT_TRUE(changed.ok());
  });
  auto added = run_batch(*ann, log, {write_source(dir / "notes.txt", content)});
  ASSERT_TRUE(added.ok()) << display(added.error());
  EXPECT_TRUE(added->empty());
  const auto outcomes = log.outcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1]["kind"], "skipped_name_conflict");
  EXPECT_EQ(testing::get_text(ann->storage(), blob_key(shared_id)), "bo's checked-in blob");
}

// The store answers every blob write as if its clock read five minutes
// earlier: by its own clock the commit finds such a blob old enough for a
// clean-up to have taken it, and looks at it again.
void write_blobs_long_ago(testing::StoreClockProxy& proxy) {
  proxy.set_dates(testing::shifted_dates(
      [](const testing::RecordedRequest& r) {
        return r.method == "PUT" && r.path.find("/.tavilund/files/") != std::string::npos;
      },
      -300));
}

std::size_t count(const std::vector<testing::RecordedRequest>& requests, std::string_view method,
                  std::string_view path_part) {
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(), [&](const testing::RecordedRequest& r) {
        return r.method == method && r.path.find(path_part) != std::string::npos;
      }));
}

// Listings of the blobs' prefix among `requests`.
std::size_t blob_listings(const std::vector<testing::RecordedRequest>& requests) {
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(), [](const testing::RecordedRequest& r) {
        return testing::is_listing(r) &&
               r.query.find("prefix=.tavilund%2Ffiles%2F") != std::string::npos;
      }));
}

TEST(UploadBatch, ABlobThatVanishedBeforeTheCommitIsNotAdded) {
  MotoWorkspace ws;
  testing::StoreClockProxy proxy{testing::Moto::Iam};
  write_blobs_long_ago(proxy);
  auto ann = std::make_unique<testing::Member>(proxy.storage(ws.bucket()), ws.key(), "Ann");
  auto bo = ws.member("Bo");
  TempDir dir("upload-batch");
  EventLog log;
  log.on_event([&](const testing::RecordedEvent& e) {
    // Bo's clean-up removes the blob right after the task stored it.
    if (e.name == kBatchOutcomeEvent && e.payload["kind"] == "uploaded") {
      EXPECT_TRUE(
          delete_object(bo->storage(), blob_key(e.payload["file_id"].get<std::string>())).ok());
    }
  });
  auto added = run_batch(*ann, log, {write_source(dir / "a.txt", "soon gone")});
  ASSERT_TRUE(added.ok()) << display(added.error());
  EXPECT_TRUE(added->empty());
  const auto outcomes = log.outcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(json::write(outcomes[1]),
            json::write_text(BatchEntryOutcome::failed("a.txt", std::string(kBlobVanishedReason)),
                             batch_entry_outcome_record()));
  EXPECT_FALSE(testing::exists(ann->storage(), std::string(kManifestKey)));
  EXPECT_FALSE(testing::exists(ann->storage(), std::string(kManifestLockKey)));
}

// A batch large enough that the commit lists the parts of ".tavilund/files/"
// holding its blobs (side by side, one page each) instead of a HEAD each:
// every check still happens against what the store holds at the commit. A
// blob removed and one replaced after their tasks are refused; the rest are
// added, and no listing covers the whole prefix.
TEST(UploadBatch, ACommitThatListsThePartsOfThePrefixStillChecksEveryBlob) {
  testing::MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  auto bo = ws.member("Bo");
  Manifest big;
  for (int i = 0; i < 4000; ++i) {
    big.files.emplace(fmt::format("{:012x}", i), testing::entry(fmt::format("old {}.txt", i)));
  }
  testing::seed_manifest(*ann, big);
  TempDir dir("upload-batch");
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(write_source(dir / fmt::format("n{:02}.txt", i), fmt::format("new {}", i)));
  }
  const std::string gone = id_of(ws.key(), "new 3");
  const std::string changed = id_of(ws.key(), "new 7");
  EventLog log;
  log.on_event([&](const testing::RecordedEvent& e) {
    if (e.name != kBatchOutcomeEvent) return;
    const std::string id = e.payload.value("file_id", std::string());
    if (id == gone) {
      EXPECT_TRUE(delete_object(bo->storage(), blob_key(gone)).ok());
    }
    if (id == changed) {
      auto other = encrypt_envelope(to_bytes(std::string("not new 7")), ws.key());
      ASSERT_TRUE(other.ok());
      EXPECT_TRUE(put_object(bo->storage(), blob_key(changed), *other, false).ok());
    }
  });
  const std::size_t before = ws.store().operations().size();
  auto added = run_batch(*ann, log, paths);
  ASSERT_TRUE(added.ok()) << display(added.error());
  EXPECT_EQ(added->size(), 38u);
  const Manifest now = manifest_now(*ann);
  EXPECT_FALSE(now.files.contains(gone));
  EXPECT_FALSE(now.files.contains(changed));
  std::map<std::string, std::string> failed;
  for (const auto& o : log.outcomes()) {
    if (o["kind"] == "failed")
      failed[o["name"].get<std::string>()] = o["reason"].get<std::string>();
  }
  EXPECT_EQ(failed,
            (std::map<std::string, std::string>{{"n03.txt", std::string(kBlobVanishedReason)},
                                                {"n07.txt", std::string(kBlobChangedReason)}}));
  const auto ops = ws.store().operations();
  std::size_t part_listings = 0;
  for (std::size_t i = before; i < ops.size(); ++i) {
    // No blob is looked at on its own but the one whose tag changed (longer
    // than the content it should hold: its tag is taken for the judgement).
    if (ops[i].op == StoreOp::Head && ops[i].key.rfind(".tavilund/files/", 0) == 0) {
      EXPECT_EQ(ops[i].key, blob_key(changed));
    }
    if (ops[i].op != StoreOp::List || ops[i].key.rfind(".tavilund/files/", 0) != 0) continue;
    EXPECT_EQ(ops[i].key.size(), std::string_view(".tavilund/files/").size() + 1) << ops[i].key;
    ++part_listings;
  }
  EXPECT_GT(part_listings, 1u);
  EXPECT_LE(part_listings, 16u);
}

// The batch task and the commit's re-probe judge a blob by its content: a
// stale blob found under the identifier is replaced ("uploaded"), and one
// replaced by other content after the task stored it is not committed.
TEST(UploadBatch, AStaleBlobIsReplacedAndOneChangedBeforeTheCommitIsNotAdded) {
  MotoWorkspace ws;
  testing::StoreClockProxy proxy{testing::Moto::Iam};
  write_blobs_long_ago(proxy);
  auto ann = std::make_unique<testing::Member>(proxy.storage(ws.bucket()), ws.key(), "Ann");
  auto bo = ws.member("Bo");
  TempDir dir("upload-batch");
  const auto sealed = [&](const std::string& plain) {
    auto s = encrypt_envelope(to_bytes(plain), ws.key());
    EXPECT_TRUE(s.ok());
    return s.ok() ? to_string(*s) : std::string();
  };
  const std::string stale_id = id_of(ws.key(), "version one");
  testing::put_text(ann->storage(), blob_key(stale_id), sealed("version two"));

  EventLog log;
  const std::string late_id = id_of(ws.key(), "late");
  log.on_event([&](const testing::RecordedEvent& e) {
    // Bo's late write lands over the second file's blob right after its task.
    if (e.name == kBatchOutcomeEvent && e.payload.value("file_id", std::string()) == late_id) {
      testing::put_text(bo->storage(), blob_key(late_id), sealed("not late at all"));
    }
  });
  auto added = run_batch(
      *ann, log,
      {write_source(dir / "again.txt", "version one"), write_source(dir / "late.txt", "late")});
  ASSERT_TRUE(added.ok()) << display(added.error());
  EXPECT_EQ(*added, std::vector<std::string>{stale_id});

  std::vector<std::string> outcomes;
  for (const auto& o : log.outcomes()) outcomes.push_back(json::write(o));
  EXPECT_NE(std::find(outcomes.begin(), outcomes.end(),
                      json::write_text(BatchEntryOutcome::uploaded(stale_id, "again.txt", 11),
                                       batch_entry_outcome_record())),
            outcomes.end())
      << ::testing::PrintToString(outcomes);
  EXPECT_EQ(outcomes.back(),
            json::write_text(BatchEntryOutcome::failed("late.txt", std::string(kBlobChangedReason)),
                             batch_entry_outcome_record()));
  auto blob = get_object(ann->storage(), blob_key(stale_id), kTestReadLimit);
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(to_string(*decrypt_envelope(*blob, ws.key())), "version one");
  EXPECT_EQ(manifest_now(*ann).files.count(late_id), 0u);
}

// A proxy in front of moto that holds every blob write until released.
class HeldBlobWrites {
 public:
  HeldBlobWrites() {
    server_.set_handler([this](const testing::RecordedRequest& r, std::size_t) {
      if (r.method == "PUT" && r.path.find("/.tavilund/files/") != std::string::npos) {
        std::unique_lock<std::mutex> lock(mu_);
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_; });
      }
      return testing::forward_request(r, testing::MotoServer::shared().endpoint());
    });
  }
  ~HeldBlobWrites() { release(); }

  S3Storage storage(const std::string& bucket) const {
    auto& moto = testing::MotoServer::shared();
    return build_s3_client(ConnectionParams{server_.endpoint(), bucket, moto.admin().access_key,
                                            moto.admin().secret_key, moto.region()},
                           testing::sync_test_options());
  }
  // Waits until `n` writes are held; false after 30 s.
  bool wait_for_held(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_ >= n; });
  }
  int held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
  testing::FaultServer server_;  // last: stops before the state its handler uses
};

TEST(UploadBatch, ACancelLetsTheFilesInFlightFinishAndDropsTheRest) {
  MotoWorkspace ws;
  HeldBlobWrites proxy;
  testing::Member ann(proxy.storage(ws.bucket()), ws.key(), "Ann");
  TempDir dir("upload-batch");
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "f" + std::to_string(100 + i) + ".txt";
    paths.push_back(write_source(dir / name, "content " + std::to_string(i)));
  }
  auto cancel = std::make_shared<UploadCancelFlag>();
  EventLog log;
  std::optional<AppResult<std::vector<std::string>>> result;
  std::thread batch([&] { result.emplace(run_batch(ann, log, paths, "", cancel)); });

  ASSERT_TRUE(proxy.wait_for_held(8));
  cancel->raise();
  proxy.release();
  batch.join();

  ASSERT_TRUE(result && result->ok()) << (result ? display(result->error()) : "no result");
  EXPECT_EQ((*result)->size(), 8u);
  EXPECT_EQ(proxy.held(), 8);  // nothing after the cancel was written
  // The opening event, one per finished file, and the closing one that counts
  // the dropped files; no other event says anything of them.
  std::vector<RecordedEvent> progress_events;
  for (const auto& e : log.events()) {
    if (e.name == kUploadProgressEvent) progress_events.push_back(e);
  }
  ASSERT_EQ(progress_events.size(), 1u + 8u + 1u);
  for (std::size_t i = 0; i + 1 < progress_events.size(); ++i) {
    EXPECT_FALSE(progress_events[i].payload.contains("cancelled")) << progress_events[i].text();
  }
  EXPECT_EQ(
      progress_events.back().text(),
      R"(upload_progress {"completed":8,"total":20,"current_file":"","skipped":0,"failed":0,"cancelled":12})");
  const auto outcomes = log.outcomes();
  EXPECT_EQ(outcomes.size(), 8u);
  for (const auto& o : outcomes) EXPECT_EQ(o["kind"], "uploaded");
  EXPECT_EQ(manifest_now(ann).files.size(), 8u);
}

// Where the store does create-only writes, a new blob costs its one write:
// no probe before it, and at the commit one listing looks at every blob
// (a page holds 1,000). A blob already there is found by the refused write
// and judged by its content.
TEST(UploadBatch, ANewBlobIsOneCreateOnlyWriteAndAFoundOneIsJudgedByItsContent) {
  MotoWorkspace ws;
  testing::StoreClockProxy proxy{testing::Moto::Iam};
  testing::Member ann(proxy.storage(ws.bucket()), ws.key(), "Ann");
  TempDir dir("upload-batch");
  const std::string kept = id_of(ws.key(), "already there");
  auto sealed = encrypt_envelope(to_bytes(std::string("already there")), ws.key());
  ASSERT_TRUE(sealed.ok());
  testing::put_text(ann.storage(), blob_key(kept), to_string(*sealed));

  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back(write_source(dir / fmt::format("f{:02}.txt", i), fmt::format("content {}", i)));
  }
  paths.push_back(write_source(dir / "kept.txt", "already there"));
  const std::size_t before = proxy.requests().size();
  EventLog log;
  auto added = run_batch(ann, log, paths);
  ASSERT_TRUE(added.ok()) << display(added.error());
  EXPECT_EQ(added->size(), 13u);

  const auto all = proxy.requests();
  const std::vector<testing::RecordedRequest> sent(all.begin() + static_cast<long>(before),
                                                   all.end());
  std::size_t create_only = 0;
  for (const auto& r : sent) {
    if (r.method == "PUT" && r.path.find("/.tavilund/files/") != std::string::npos) {
      EXPECT_EQ(r.header("if-none-match"), "*") << r.path;
      ++create_only;
    }
  }
  EXPECT_EQ(create_only, 13u);
  // The found blob is read once, to judge it; at the commit every blob still
  // carries the tag its task saw, so the listing settles them all.
  EXPECT_EQ(count(sent, "GET", "/.tavilund/files/"), 1u);
  EXPECT_EQ(count(sent, "HEAD", "/.tavilund/files/"), 0u);
  EXPECT_EQ(blob_listings(sent), 1u);
  std::size_t reused = 0;
  for (const auto& o : log.outcomes()) reused += o["kind"] == "blob_reused";
  EXPECT_EQ(reused, 1u);
}

// The commit looks at every blob it lists, whatever the store's clock says
// of when the blobs were written: a clock that runs ahead or behind (a proxy
// adding its own Date, say) never lets an entry in unchecked.
TEST(UploadBatch, TheCommitChecksEveryBlobWhateverTheStoresClockSays) {
  MotoWorkspace ws;
  testing::StoreClockProxy proxy{testing::Moto::Iam};
  testing::Member ann(proxy.storage(ws.bucket()), ws.key(), "Ann");
  TempDir dir("upload-batch");
  int batch = 0;
  for (const std::int64_t later : {0, 230, 240, -230, -250, 400}) {
    proxy.set_dates(testing::shifted_dates(
        [](const testing::RecordedRequest& r) {
          return r.method == "GET" && r.path.find(std::string(kManifestKey)) != std::string::npos;
        },
        later));
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < 3; ++i) {
      paths.push_back(write_source(dir / fmt::format("b{}", batch) / fmt::format("f{}.txt", i),
                                   fmt::format("batch {} file {}", batch, i)));
    }
    ++batch;
    const std::size_t before = proxy.requests().size();
    EventLog log;
    auto added = run_batch(ann, log, paths, fmt::format("b{}", batch));
    ASSERT_TRUE(added.ok()) << display(added.error());
    EXPECT_EQ(added->size(), 3u);
    const auto all = proxy.requests();
    const std::vector<testing::RecordedRequest> sent(all.begin() + static_cast<long>(before),
                                                     all.end());
    EXPECT_EQ(blob_listings(sent), 1u) << later;
  }
}

// A store that answers create-only writes with 501 is probed first from then
// on, and its new blobs are written plainly after the probe.
TEST(UploadBatchFault, AStoreWithoutCreateOnlyWritesIsProbedBeforeEachWrite) {
  testing::FakeBucket bucket;
  std::atomic<int> refused{0};
  bucket.set_override(
      [&](const testing::RecordedRequest& r) -> std::optional<testing::FaultResponse> {
        if (r.method != "PUT" || r.header("if-none-match").empty() ||
            bucket.key_of(r).rfind(".tavilund/files/", 0) != 0) {
          return std::nullopt;
        }
        ++refused;
        testing::FaultResponse no;
        no.status = 501;
        no.body = "<Error><Code>NotImplemented</Code><Message>m</Message></Error>";
        return no;
      });
  testing::Member ann(bucket.storage(), MasterKey::generate(), "Ann");
  TempDir dir("upload-batch");
  auto first = upload_file(ann.view(), write_source(dir / "one.txt", "one"), "");
  ASSERT_TRUE(first.ok()) << display(first.error());
  EXPECT_EQ(refused.load(), 1);
  EXPECT_TRUE(ann.s3().quirks().has(ServiceQuirks::Quirk::NoCreateOnlyWrites));

  const std::size_t before = bucket.requests().size();
  EventLog log;
  auto added = run_batch(
      ann, log, {write_source(dir / "two.txt", "two"), write_source(dir / "three.txt", "3")});
  ASSERT_TRUE(added.ok()) << display(added.error());
  EXPECT_EQ(added->size(), 2u);
  EXPECT_EQ(refused.load(), 1);
  const auto all = bucket.requests();
  const std::vector<testing::RecordedRequest> sent(all.begin() + static_cast<long>(before),
                                                   all.end());
  EXPECT_EQ(count(sent, "PUT", "/.tavilund/files/"), 2u);
  // One probe each before the write; at the commit one listing looks at both.
  EXPECT_EQ(count(sent, "HEAD", "/.tavilund/files/"), 2u);
  EXPECT_EQ(blob_listings(sent), 1u);
  for (const auto& id : *added) {
    EXPECT_TRUE(bucket.body(blob_key(id)).has_value());
  }
}

// The batch's requests ride on a few kept-alive connections: about one per
// task in flight, not one per request.
TEST(UploadBatch, ConnectionsAreReusedAcrossTheBatch) {
  MotoWorkspace ws;
  testing::StoreClockProxy proxy{testing::Moto::Iam};
  testing::Member ann(proxy.storage(ws.bucket()), ws.key(), "Ann");
  TempDir dir("upload-batch");
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 40; ++i) {
    paths.push_back(write_source(dir / fmt::format("c{:02}.txt", i), fmt::format("conn {}", i)));
  }
  EventLog log;
  auto added = run_batch(ann, log, paths);
  ASSERT_TRUE(added.ok()) << display(added.error());
  EXPECT_EQ(added->size(), 40u);
  const TransportStats stats = ann.s3().client().transport_stats();
  EXPECT_GE(stats.transfers, 40u);
  EXPECT_LE(proxy.connections_accepted(), kBatchParallelism + 2);
  EXPECT_EQ(stats.new_connections, proxy.connections_accepted());
}

// A store that stores create-only writes over existing objects (answering
// 200) is found out at connect. A file committed after the batch took its
// snapshot then shares the identifier Ann's content mints, but holds other
// content since: Ann's batch must not write over its blob.
TEST(UploadBatchFault, AStoreIgnoringCreateOnlyWritesNeverLosesABlobCommittedMeanwhile) {
  testing::FakeBucket bucket;
  bucket.ignore_write_conditions();
  const MasterKey key = MasterKey::generate();
  testing::Member ann(bucket.storage(), key, "Ann");
  testing::Member bo(bucket.storage(), key, "Bo");
  (void)measure_write_conditions(ann.s3());
  (void)measure_write_conditions(bo.s3());
  ASSERT_TRUE(ann.s3().quirks().has(ServiceQuirks::Quirk::NoCreateOnlyWrites));
  testing::seed_manifest(ann, testing::manifest_of({}));
  TempDir dir("upload-batch");
  const std::string shared_id = id_of(key, "Ann's content");

  std::atomic<bool> bo_went{false};
  bucket.set_override(
      [&](const testing::RecordedRequest& r) -> std::optional<testing::FaultResponse> {
        if (bucket.key_of(r) == blob_key(shared_id) && !bo_went.exchange(true)) {
          testing::add_file(bo, shared_id, "bos.txt", "what Bo checked in since");
        }
        return std::nullopt;
      });
  EventLog log;
  auto added = run_batch(ann, log, {write_source(dir / "anns.txt", "Ann's content")});
  ASSERT_TRUE(added.ok()) << display(added.error());
  ASSERT_TRUE(bo_went.load());
  ASSERT_EQ(added->size(), 1u);
  EXPECT_NE(added->front(), shared_id);
  EXPECT_EQ(testing::unreadable_entries(bo), std::vector<std::string>{});
  EXPECT_EQ(testing::blob_content(bo, shared_id), "what Bo checked in since");
}

}  // namespace
}  // namespace tavilund
