#include "maintenance/backup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "fixtures/lock_test_util.hpp"
#include "lib/json_writer.hpp"
#include "locks/checkin.hpp"
#include "locks/checkout.hpp"
#include "maintenance/backup_paths.hpp"
#include "manifest/object_keys.hpp"

namespace tavilund {
namespace {

namespace fs = std::filesystem;
using testing::blob_key_of;
using testing::read_local;

const std::string kA = "aaaaaaaaaaa1";
const std::string kB = "bbbbbbbbbbb2";
const std::string kC = "ccccccccccc3";
const std::string kD = "ddddddddddd4";

std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
  }
  return out;
}

class Backup : public ::testing::Test {
 protected:
  // Seals `content` as the blob of `id` (no manifest entry).
  void put_blob(const std::string& id, const std::string& content) {
    auto sealed = encrypt_envelope(to_bytes(content), member->key());
    ASSERT_TRUE(sealed.ok());
    ASSERT_TRUE(put_object(member->storage(), blob_key_of(id), *sealed, false).ok());
    checksums[id] = sha256_hex(std::string_view(content));
  }
  // Seeds `manifest`, each entry with the checksum of the blob put for it.
  void seed(Manifest manifest) {
    for (auto& [id, e] : manifest.files) {
      if (auto it = checksums.find(id); it != checksums.end()) e.checksum_sha256 = it->second;
    }
    testing::seed_manifest(*member, manifest);
  }
  std::map<std::string, std::string> checksums;
  void put_history(const std::string& id, const std::string& text) {
    testing::put_text(member->storage(), history_key(id), text);
  }
  // Runs the backup with the lines it wrote.
  AppResult<BackupReport> run(const BackupOptions& options = {}) {
    ::testing::internal::CaptureStderr();
    auto r = backup_all(member->view(), target, options);
    lines = ::testing::internal::GetCapturedStderr();
    return r;
  }

  testing::MemoryWorkspace ws;
  std::unique_ptr<testing::Member> member = ws.member("Ann");
  testing::TempDir dir{"tavilund-backup"};
  fs::path target = dir / "backups" / "today";
  std::string lines;
};

TEST_F(Backup, CopiesEveryFileUnderItsFolderWithItsHistoryAndTheManifest) {
  testing::add_file(*member, kA, "root.txt", "root content");
  testing::add_file(*member, kB, "plan.txt", "docs content", "docs");
  testing::add_file(*member, kC, "deep.bin", std::string("\0\x01\xff bytes", 9), "docs/2025\\q1");
  const std::string history = "{\"file_id\":\"aaaaaaaaaaa1\",\"action\":\"locked\"}\nnot json\n";
  put_history(kA, history);
  put_history(kC, "x");

  auto report = run();
  ASSERT_TRUE(report.ok()) << display(report.error());
  EXPECT_EQ(std::multiset<std::string>(report->saved.begin(), report->saved.end()),
            (std::multiset<std::string>{"root.txt", "plan.txt", "deep.bin"}));
  EXPECT_TRUE(report->skipped.empty());
  EXPECT_EQ(
      files_under(target),
      (std::set<std::string>{"manifest.json", "root.txt", "docs/plan.txt", "docs/2025/q1/deep.bin",
                             kA + ".history.jsonl", kC + ".history.jsonl"}));
  EXPECT_EQ(read_local(target / "root.txt"), "root content");
  EXPECT_EQ(read_local(target / "docs" / "plan.txt"), "docs content");
  EXPECT_EQ(read_local(target / "docs/2025/q1/deep.bin"), std::string("\0\x01\xff bytes", 9));
  EXPECT_EQ(read_local(target / (kA + ".history.jsonl")), history);
  EXPECT_EQ(read_local(target / (kC + ".history.jsonl")), "x");
  auto manifest = fetch_manifest(member->view());
  ASSERT_TRUE(manifest.ok());
  auto copied = parse_manifest(read_local(target / "manifest.json"));
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(*copied, *manifest);
  EXPECT_EQ(read_local(target / "manifest.json").substr(0, 13), "{\n  \"salt\": [");
  EXPECT_EQ(lines, "");  // nothing skipped, a missing history says nothing
}

TEST_F(Backup, ASecondBackupReplacesItsCopiesAndKeepsThoseOfDeletedFiles) {
  testing::add_file(*member, kA, "keep.txt", "first");
  testing::add_file(*member, kB, "gone.txt", "deleted later");
  ASSERT_TRUE(run().ok());
  ASSERT_TRUE(change_manifest(member->view(), [&](Manifest& m) -> Status<AppError> {
                m.files.erase(kB);
                m.files[kA].size = 6;
                m.files[kA].checksum_sha256 = sha256_hex(std::string_view("second"));
                return kOk;
              }).ok());
  put_blob(kA, "second");
  auto again = run();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->saved, std::vector<std::string>{"keep.txt"});
  // The copy of the deleted file stays, but the new manifest copy does not
  // list it.
  auto copied = parse_manifest(read_local(target / "manifest.json"));
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied->files.size(), 1u);
  EXPECT_TRUE(copied->files.contains(kA));
  EXPECT_EQ(read_local(target / "keep.txt"), "second");
  EXPECT_EQ(read_local(target / "gone.txt"), "deleted later");
}

TEST_F(Backup, AnEmptyWorkspaceWritesTheManifestAlone) {
  auto saved = run();  // no manifest object at all: the empty manifest
  ASSERT_TRUE(saved.ok()) << display(saved.error());
  EXPECT_TRUE(saved->saved.empty());
  EXPECT_TRUE(saved->skipped.empty());
  EXPECT_EQ(files_under(target), std::set<std::string>{"manifest.json"});
  EXPECT_EQ(lines, "");
}

TEST_F(Backup, UnreadableAndUnsafeEntriesAreSkippedAndTheRestIsSaved) {
  put_blob(kA, "fine");
  testing::put_text(member->storage(), blob_key_of(kC), std::string(200, 'j'));  // not sealed
  put_blob(kD, "never read");
  put_blob("ABCDEF012345", "never read");
  for (const auto& id : {kA, kB, kC, kD, std::string("ABCDEF012345")}) put_history(id, "h" + id);
  seed(testing::manifest_of({
      {kA, testing::entry("fine.txt")},
      {kB, testing::entry("missing.txt")},
      {kC, testing::entry("broken.txt")},
      {kD, testing::entry("ok.txt", "../outside")},
      {"ABCDEF012345", testing::entry("upper.txt")},
  }));
  auto report = run();
  ASSERT_TRUE(report.ok()) << display(report.error());
  EXPECT_EQ(report->saved, std::vector<std::string>{"fine.txt"});
  EXPECT_EQ(files_under(target),
            (std::set<std::string>{"manifest.json", "fine.txt", kA + ".history.jsonl",
                                   kB + ".history.jsonl", kC + ".history.jsonl"}));
  EXPECT_FALSE(fs::exists(dir / "backups" / "outside"));
  const std::string dash = "\u2014";
  EXPECT_NE(lines.find("[tavilund] Skipping backup of missing.txt " + dash +
                       " download failed: Object not found: .tavilund/files/" + kB + "\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[tavilund] Skipping backup of broken.txt " + dash +
                       " decryption failed: Decryption failed: "),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[tavilund] Skipping backup of file " + kD + " " + dash +
                       " unsafe name: ../outside\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[tavilund] Skipping backup of file ABCDEF012345 " + dash +
                       " unsafe name: ABCDEF012345\n"),
            std::string::npos)
      << lines;
  // The answer names every file left out with the reason its line gives, and
  // the final line lists them, both in the manifest's own order.
  const std::map<std::string, SkippedFile> expected{
      {kB, {kB, "missing.txt", "", "download failed: Object not found: .tavilund/files/" + kB}},
      {kD, {kD, "ok.txt", "../outside", "unsafe name: ../outside"}},
      {"ABCDEF012345", {"ABCDEF012345", "upper.txt", "", "unsafe name: ABCDEF012345"}},
  };
  std::vector<std::string> skipped;
  auto manifest = fetch_manifest(member->view());
  for (const auto& [id, e] : manifest->files) {
    if (id != kA) skipped.push_back(e.name);
  }
  ASSERT_EQ(report->skipped.size(), skipped.size());
  for (std::size_t i = 0; i < skipped.size(); ++i) {
    const SkippedFile& got = report->skipped[i];
    EXPECT_EQ(got.name, skipped[i]);
    if (got.file_id == kC) {
      EXPECT_EQ(got.reason.rfind("decryption failed: Decryption failed: ", 0), 0u) << got.reason;
    } else {
      ASSERT_TRUE(expected.contains(got.file_id)) << got.file_id;
      EXPECT_EQ(got, expected.at(got.file_id));
    }
  }
  EXPECT_NE(
      lines.find("[tavilund] Backup completed with 4 files skipped: " + debug_list(skipped) + "\n"),
      std::string::npos)
      << lines;
  // The manifest copy lists what was saved, and nothing else.
  auto copied = parse_manifest(read_local(target / "manifest.json"));
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied->salt, manifest->salt);
  ASSERT_EQ(copied->files.size(), 1u);
  EXPECT_EQ(copied->files.at(kA), manifest->files.at(kA));
}

// The manifest copy is written before any file and lists nothing then: a run
// that stops after some copies leaves no listing of copies it never made.
TEST_F(Backup, TheManifestCopyListsNoFileUntilTheCopiesAreMade) {
  testing::add_file(*member, kA, "a.txt", "first");
  testing::add_file(*member, kB, "b.txt", "second");
  auto held = ws.store().hold(OpMatch{StoreOp::Get, std::string(kBlobKeyPrefix), true});
  auto running = std::async(std::launch::async, [&] { return run(); });
  ASSERT_TRUE(held->wait_reached());
  auto early = parse_manifest(read_local(target / "manifest.json"));
  ASSERT_TRUE(early.ok());
  EXPECT_TRUE(early->files.empty());
  held->release();
  auto report = running.get();
  ASSERT_TRUE(report.ok()) << display(report.error());
  auto copied = parse_manifest(read_local(target / "manifest.json"));
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied->files.size(), 2u);
}

// The progress is told as the backup goes: once the manifest is read, then
// after each entry, saved or skipped, before the next entry is read. A
// receiver that throws stops nothing.
TEST_F(Backup, TellsItsProgressAfterEachEntryAsItGoes) {
  put_blob(kA, "first");
  put_blob(kB, "second");
  seed(testing::manifest_of({{kA, testing::entry("a.txt")},
                             {kB, testing::entry("b.txt", "docs")},
                             {kC, testing::entry("gone.txt")}}));
  std::mutex mu;
  std::vector<BackupProgress> told;
  std::vector<std::size_t> told_at_reads;
  ws.store().at_each(OpMatch{StoreOp::Get, std::string(kBlobKeyPrefix), true}, OpWhen::Before, [&] {
    const std::lock_guard<std::mutex> held(mu);
    told_at_reads.push_back(told.size());
  });
  BackupOptions options;
  options.progress = [&](const BackupProgress& p) {
    const std::lock_guard<std::mutex> held(mu);
    told.push_back(p);
  };
  auto report = run(options);
  ASSERT_TRUE(report.ok()) << display(report.error());

  EXPECT_EQ(told_at_reads, (std::vector<std::size_t>{1, 2, 3}));
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told[0], (BackupProgress{0, 3, "", 0, 0}));
  std::vector<std::string> order;
  auto manifest = fetch_manifest(member->view());
  ASSERT_TRUE(manifest.ok());
  for (const auto& [id, e] : manifest->files) order.push_back(e.name);
  std::uint32_t saved = 0;
  for (std::uint32_t i = 1; i <= 3; ++i) {
    const BackupProgress& p = told[i];
    if (p.current_file != "gone.txt") ++saved;
    EXPECT_EQ(p, (BackupProgress{i, 3, order[i - 1], saved, i - saved}));
  }
  EXPECT_EQ(json::write(to_json(told[3])), R"({"completed":3,"total":3,"current_file":")" +
                                               order[2] + R"(","saved":2,"skipped":1})");

  options.progress = [](const BackupProgress&) { throw std::runtime_error("window gone"); };
  auto again = run(options);
  ASSERT_TRUE(again.ok()) << display(again.error());
  EXPECT_EQ(again->saved.size(), 2u);
}

// The backup has read the index at version 1 when a check-in commits
// version 2 while its read of the blob is held: the bytes it saves are
// version 2's, and its manifest copy lists version 2's entry with them.
TEST_F(Backup, TheManifestCopyDescribesTheVersionWhoseBytesItSaved) {
  testing::Desk ann{ws.member("Ann")};
  testing::add_file(*member, kA, "plan.txt", "version one");
  auto held = ws.store().hold(OpMatch{StoreOp::Get, blob_key_of(kA)});
  auto running = std::async(std::launch::async, [&] { return run(); });
  ASSERT_TRUE(held->wait_reached());
  ASSERT_TRUE(perform_checkout(ann.view(), kA, LockType::Timed).ok());
  testing::write_local(ann / "plan.txt", "version two");
  auto checked_in = checkin_file(ann.view(), kA, std::nullopt);
  ASSERT_TRUE(checked_in.ok()) << display(checked_in.error());
  held->release();
  auto report = running.get();
  ASSERT_TRUE(report.ok()) << display(report.error());

  EXPECT_EQ(read_local(target / "plan.txt"), "version two");
  auto copied = parse_manifest(read_local(target / "manifest.json"));
  ASSERT_TRUE(copied.ok());
  auto now = fetch_manifest(member->view());
  ASSERT_TRUE(now.ok());
  ASSERT_EQ(copied->files.count(kA), 1u);
  EXPECT_EQ(copied->files.at(kA), now->files.at(kA));
  EXPECT_EQ(copied->files.at(kA).version, 2u);
}

TEST_F(Backup, OneSkippedFileIsStillCountedInFiles) {
  put_blob(kA, "one");
  put_blob(kB, "two");
  seed(testing::manifest_of({{kA, testing::entry("one.txt")},
                             {kB, testing::entry("two.txt")},
                             {kC, testing::entry("three \"3\".txt")}}));
  auto saved = run();
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->saved.size(), 2u);
  ASSERT_EQ(saved->skipped.size(), 1u);
  EXPECT_EQ(saved->skipped[0].reason, "download failed: Object not found: .tavilund/files/" + kC);
  EXPECT_NE(
      lines.find("[tavilund] Backup completed with 1 files skipped: [\"three \\\"3\\\".txt\"]"),
      std::string::npos)
      << lines;
}

TEST_F(Backup, NamesThatWouldReplaceAnotherCopyAreWrittenWithTheirIdentifier) {
  put_blob(kA, "a user's manifest.json");
  put_blob(kB, "a user's history-like file");
  put_blob(kC, "first plan");
  put_blob(kD, "second plan");
  put_history(kB, "the real history of B");
  seed(testing::manifest_of({
      {kA, testing::entry("manifest.json")},
      {kB, testing::entry(kB + ".history.jsonl")},
      {kC, testing::entry("plan.txt", "docs")},
      {kD, testing::entry("plan.txt", "docs/")},
  }));
  auto saved = run();
  ASSERT_TRUE(saved.ok()) << display(saved.error());
  EXPECT_EQ(read_local(target / ("manifest (" + kA + ").json")), "a user's manifest.json");
  EXPECT_TRUE(parse_manifest(read_local(target / "manifest.json")).ok());
  EXPECT_EQ(read_local(target / (kB + ".history (" + kB + ").jsonl")),
            "a user's history-like file");
  EXPECT_EQ(read_local(target / (kB + ".history.jsonl")), "the real history of B");
  // Both plans are kept; which one is renamed follows the manifest's order.
  const std::set<std::string> plans{read_local(target / "docs" / "plan.txt"),
                                    read_local(target / "docs" / ("plan (" + kC + ").txt")) +
                                        read_local(target / "docs" / ("plan (" + kD + ").txt"))};
  EXPECT_EQ(plans, (std::set<std::string>{"first plan", "second plan"}));
  std::set<std::string> names(saved->saved.begin(), saved->saved.end());
  EXPECT_TRUE(names.count("manifest (" + kA + ").json")) << lines;
  EXPECT_TRUE(names.count(kB + ".history (" + kB + ").jsonl"));
  EXPECT_TRUE(names.count("plan.txt"));
  EXPECT_TRUE(names.count("plan (" + kC + ").txt") + names.count("plan (" + kD + ").txt") == 1);
  EXPECT_NE(lines.find("[tavilund] Backup of manifest.json written as manifest (" + kA + ").json"),
            std::string::npos)
      << lines;
  EXPECT_EQ(lines.find("files skipped"), std::string::npos);
}

TEST_F(Backup, BlobsAreDecryptedUpToTheCapAndSkippedPastIt) {
  // The cap is on the stored (sealed) length: 112 bytes more than the content.
  put_blob(kA, std::string(888, 'a'));  // 1000 bytes stored
  put_blob(kB, std::string(889, 'b'));  // 1001 bytes stored
  put_history(kB, "still copied");
  seed(testing::manifest_of(
      {{kA, testing::entry("at-cap.bin")}, {kB, testing::entry("past-cap.bin")}}));
  BackupOptions capped;
  capped.blob_cap = 1000;
  auto saved = run(capped);
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->saved, std::vector<std::string>{"at-cap.bin"});
  EXPECT_EQ(
      saved->skipped,
      (std::vector<SkippedFile>{{kB, "past-cap.bin", "", "blob exceeds size cap (1001 bytes)"}}));
  EXPECT_EQ(read_local(target / "at-cap.bin"), std::string(888, 'a'));
  EXPECT_EQ(read_local(target / (kB + ".history.jsonl")), "still copied");
  EXPECT_NE(lines.find("[tavilund] Skipping backup of past-cap.bin \u2014 blob exceeds size cap "
                       "(1001 bytes)\n"),
            std::string::npos)
      << lines;
}

// The store announces the blob's length, and the announcement alone decides,
// before a byte of the body is read: one byte past the 200 MiB cap, and a
// 300 MiB blob that would send a body (nothing of it is read, and the read
// asks for no range, whether or not the store would honour one).
TEST(BackupFault, ABlobAnnouncedPastTheCapIsSkippedWithItsLengthWithoutReadingItsBody) {
  for (const std::uint64_t announced : {kBackupBlobCap + 1, std::uint64_t{314572800}}) {
    SCOPED_TRACE(announced);
    testing::FakeBucket bucket;
    testing::Member ann(bucket.storage(), MasterKey::generate(), "Ann");
    testing::seed_manifest(ann, testing::manifest_of({{kA, testing::entry("huge.bin")}}));
    bucket.set_override(
        [&](const testing::RecordedRequest& r) -> std::optional<testing::FaultResponse> {
          if (r.method != "GET" || bucket.key_of(r) != blob_key_of(kA)) return std::nullopt;
          testing::FaultResponse huge;
          huge.mode = testing::FaultResponse::Mode::StallBody;
          huge.headers.emplace_back("Content-Length", std::to_string(announced));
          huge.body = std::string(4096, 'z');
          huge.cut_after = 4096;
          return huge;
        });
    testing::TempDir dir("tavilund-backup");
    ::testing::internal::CaptureStderr();
    auto saved = backup_all(ann.view(), dir.path());
    const std::string lines = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(saved.ok()) << display(saved.error());
    EXPECT_TRUE(saved->saved.empty());
    ASSERT_EQ(saved->skipped.size(), 1u);
    EXPECT_EQ(saved->skipped[0].reason, fmt::format("blob exceeds size cap ({} bytes)", announced));
    EXPECT_NE(lines.find(
                  fmt::format("[tavilund] Skipping backup of huge.bin \u2014 blob exceeds size cap "
                              "({} bytes)\n",
                              announced)),
              std::string::npos)
        << lines;
    for (const auto& r : bucket.requests()) EXPECT_EQ(r.header("range"), "") << r.path;
  }
}

// Every listed file's stored content differs from its index (check-ins that
// did not finish): no file could be saved, and that is the answer.
TEST_F(Backup, WhenNoStoredContentMatchesItsIndexTheBackupFails) {
  put_blob(kA, "content one");
  put_blob(kB, "content two");
  seed(testing::manifest_of({{kA, testing::entry("a.txt")}, {kB, testing::entry("b.txt")}}));
  // Both blobs now hold what their entries do not describe.
  put_blob(kA, "unfinished one");
  put_blob(kB, "unfinished two");
  auto saved = run();
  ASSERT_FALSE(saved.ok());
  const std::string text = display(saved.error());
  EXPECT_NE(text.find("does not match the file index"), std::string::npos) << text;
  auto copied = parse_manifest(read_local(target / "manifest.json"));
  ASSERT_TRUE(copied.ok());
  EXPECT_TRUE(copied->files.empty());
}

TEST_F(Backup, ACopyTheFileSystemRefusesIsSkippedAndTheRestIsSaved) {
  put_blob(kA, "written");
  put_blob(kB, "refused name");
  put_blob(kC, "refused depth");
  put_blob(kD, "written too");
  put_history(kB, "history of B");
  std::string deep = "d";
  for (int i = 1; i < 3000; ++i) deep += "/d";
  seed(testing::manifest_of({{kA, testing::entry("a.txt", "x")},
                             {kB, testing::entry(std::string(300, 'n'), "y")},
                             {kC, testing::entry("c.txt", deep)},
                             {kD, testing::entry("d.txt")}}));
  auto saved = run();
  ASSERT_TRUE(saved.ok()) << display(saved.error());
  EXPECT_EQ(std::set<std::string>(saved->saved.begin(), saved->saved.end()),
            (std::set<std::string>{"a.txt", "d.txt"}));
  std::map<std::string, std::string> reasons;
  for (const SkippedFile& f : saved->skipped) reasons[f.file_id] = f.reason;
  EXPECT_EQ(reasons.size(), 2u);
  EXPECT_EQ(reasons[kB], "write failed: File name too long (os error 36)");
  EXPECT_EQ(reasons[kC].rfind("write failed: ", 0), 0u) << reasons[kC];
  auto copied = parse_manifest(read_local(target / "manifest.json"));
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied->files.size(), 2u);
  EXPECT_TRUE(copied->files.contains(kA));
  EXPECT_TRUE(copied->files.contains(kD));
  EXPECT_EQ(read_local(target / "x" / "a.txt"), "written");
  EXPECT_EQ(read_local(target / "d.txt"), "written too");
  EXPECT_EQ(read_local(target / (kB + ".history.jsonl")), "history of B");
  const std::string dash = "\u2014";
  EXPECT_NE(lines.find("[tavilund] Skipping backup of " + std::string(300, 'n') + " " + dash +
                       " write failed: File name too long (os error 36)\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("[tavilund] Skipping backup of c.txt " + dash + " write failed: "),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("Backup completed with 2 files skipped"), std::string::npos) << lines;
  // Nothing but the copies and their folders was left behind.
  for (const auto& e : fs::recursive_directory_iterator(target)) {
    EXPECT_EQ(e.path().filename().string().find(".tavilund-"), std::string::npos) << e.path();
    if (e.is_directory() && e.path().filename() == "d") break;  // not down all 3,000 levels
  }
}

TEST_F(Backup, FilesFoldersAndTheBackupsOwnRecordsNeverStandInEachOthersPlace) {
  const std::string kE = "eeeeeeeeeee5";
  const std::string kF = "fffffffffff6";
  put_blob(kA, "the root file docs");
  put_blob(kB, "a file in docs");
  put_blob(kC, "in a folder named like the manifest");
  put_blob(kD, "in a folder named like a history copy");
  put_blob(kE, ".x.tmp's own content");
  put_blob(kF, "x's content");
  put_history(kB, "history of B");
  // Both orders of the root file and the folder of the same name.
  seed(testing::manifest_of({
      {kA, testing::entry("docs")},
      {kB, testing::entry("inner.txt", "docs")},
      {kC, testing::entry("m.txt", "manifest.json")},
      {kD, testing::entry("h.txt", kB + ".history.jsonl")},
      {kE, testing::entry(".x.tmp")},
      {kF, testing::entry("x")},
  }));
  auto saved = run();
  ASSERT_TRUE(saved.ok()) << display(saved.error());
  EXPECT_EQ(saved->saved.size(), 6u) << lines;
  EXPECT_EQ(read_local(target / ("docs (" + kA + ")")), "the root file docs");
  EXPECT_EQ(read_local(target / "docs" / "inner.txt"), "a file in docs");
  EXPECT_EQ(read_local(target / ("manifest (" + kC + ").json") / "m.txt"),
            "in a folder named like the manifest");
  EXPECT_EQ(read_local(target / (kB + ".history (" + kD + ").jsonl") / "h.txt"),
            "in a folder named like a history copy");
  EXPECT_EQ(read_local(target / ".x.tmp"), ".x.tmp's own content");
  EXPECT_EQ(read_local(target / "x"), "x's content");
  EXPECT_TRUE(parse_manifest(read_local(target / "manifest.json")).ok());
  EXPECT_EQ(read_local(target / (kB + ".history.jsonl")), "history of B");
  EXPECT_EQ(lines.find("Skipping"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[tavilund] Backup of m.txt written as manifest (" + kC + ").json/m.txt"),
            std::string::npos)
      << lines;
}

TEST_F(Backup, WhenNotOneListedFileCouldBeSavedTheLastDownloadFailureIsTheAnswer) {
  // No blob at all: the store lost them (or went away) after the manifest came.
  seed(
      testing::manifest_of({{kA, testing::entry("a.txt")}, {kB, testing::entry("b.txt", "docs")}}));
  auto manifest = fetch_manifest(member->view());
  ASSERT_TRUE(manifest.ok());
  std::string last_id;
  for (const auto& [id, e] : manifest->files) last_id = id;
  auto saved = run();
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(display(saved.error()), "S3 error: Object not found: .tavilund/files/" + last_id);
  EXPECT_TRUE(fs::exists(target / "manifest.json"));
}

TEST_F(Backup, ABackupFolderThatCannotBeMadeFailsBeforeAnythingIsRead) {
  testing::write_local(dir / "file", "a plain file");
  target = dir / "file" / "sub";
  const std::size_t before = ws.store().operations().size();
  auto saved = run();
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(display(saved.error()), "IO error: Not a directory (os error 20)");
  EXPECT_LE(ws.store().operations().size(), before + 1);
}

TEST_F(Backup, AManifestThatDoesNotDecryptFailsWithOnlyTheFolderMade) {
  testing::put_text(member->storage(), std::string(kManifestKey), std::string(100, 'q'));
  auto saved = run();
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(display(saved.error()),
            "Manifest could not be decrypted. This may mean the passphrase is wrong or the data "
            "is corrupted.");
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(files_under(target).empty());
}

}  // namespace
}  // namespace tavilund
