// The batch's pipeline on the memory store: files are read, hashed and
// sealed ahead of the lanes that send them. A file that fails before it
// needs a lane, a write that fails while prepared files wait for its lane,
// and a cancel that finds files prepared ahead; the blobs keep their form
// whatever buffer they were sealed in.
#include <poll.h>
#include <sodium.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "fixtures/session_test_util.hpp"
#include "fixtures/upload_test_util.hpp"
#include "manifest/file_names.hpp"
#include "manifest/object_keys.hpp"
#include "support/read_limit.hpp"
#include "support/temp_dir.hpp"
#include "uploads/batch_engine.hpp"
#include "uploads/upload_file.hpp"

namespace tavilund {
namespace {

using testing::EventLog;
using testing::manifest_now;
using testing::MemoryWorkspace;
using testing::open_by_layout;
using testing::run_batch;
using testing::TempDir;
using testing::write_source;

constexpr std::chrono::seconds kPatience{30};

std::string id_of(const MasterKey& key, std::string_view content) {
  return mint_file_id(key, to_bytes(std::string(content)), 0);
}

// Holds the blob writes of the keys it is given, at the store, until it is
// opened; counts the writes it holds.
class BlobWriteGate {
 public:
  void guard(MemoryStore& store, const std::string& key) {
    store.at_each(OpMatch{StoreOp::Put, key}, OpWhen::Before, [this] {
      std::unique_lock<std::mutex> lock(mu_);
      ++held_;
      changed_.notify_all();
      changed_.wait_for(lock, kPatience, [&] { return open_; });
    });
  }
  bool wait_for_held(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kPatience, [&] { return held_ >= n; });
  }
  int held() {
    std::lock_guard<std::mutex> lock(mu_);
    return held_;
  }
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int held_ = 0;
  bool open_ = false;
};

// The files of a folder that were opened, and those read and closed, as the
// kernel reports them (inotify): what the batch read, without a hook in it.
class ReadWatch {
 public:
  explicit ReadWatch(const std::filesystem::path& folder)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  }
  ~ReadWatch() { ::close(fd_); }
  ReadWatch(const ReadWatch&) = delete;
  ReadWatch& operator=(const ReadWatch&) = delete;

  // Waits until `n` files have been read and closed; false after 30 s.
  bool wait_for_read(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (read_.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) > 0) take_events();
    }
    return true;
  }
  // What was opened so far.
  std::set<std::string> opened() {
    take_events();
    return opened_;
  }

 private:
  void take_events() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0) continue;  // the folder itself
        const std::string name(e->name);
        if ((e->mask & IN_OPEN) != 0) opened_.insert(name);
        if ((e->mask & IN_CLOSE_NOWRITE) != 0) read_.insert(name);
      }
    }
  }

  int fd_;
  std::set<std::string> opened_;
  std::set<std::string> read_;
};

// An event log whose outcomes can be waited for as they come.
class WatchedLog {
 public:
  WatchedLog() {
    log.on_event([this](const testing::RecordedEvent&) {
      const std::lock_guard<std::mutex> held(mu_);
      changed_.notify_all();
    });
  }

  // Waits until the log holds an outcome for `name`; returns it (none after
  // 30 s).
  std::optional<nlohmann::ordered_json> outcome(const std::string& name) {
    std::unique_lock<std::mutex> lock(mu_);
    std::optional<nlohmann::ordered_json> found;
    changed_.wait_for(lock, kPatience, [&] {
      for (const auto& o : log.outcomes()) {
        if (o["name"] == name) found = o;
      }
      return found.has_value();
    });
    return found;
  }

  EventLog log;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
};

std::vector<std::filesystem::path> sources(const TempDir& dir, int n, const std::string& stem) {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < n; ++i) {
    paths.push_back(
        write_source(dir / fmt::format("{}{:02}.txt", stem, i), fmt::format("{} {}", stem, i)));
  }
  return paths;
}

// A source whose open succeeds and whose first read fails (the kernel answers
// reads of this process's own memory at address 0 with EIO).
const std::filesystem::path kUnreadableSource = "/proc/self/mem";

TEST(UploadBatchPipeline, AFileWhoseReadFailsEndsAtOnceWhileTheLanesAreBusy) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  TempDir dir("upload-pipeline");
  std::vector<std::filesystem::path> paths = sources(dir, 10, "g");
  // The first eight take the lanes; the failing one is read meanwhile.
  paths.insert(paths.begin() + static_cast<std::ptrdiff_t>(kBatchParallelism), kUnreadableSource);
  BlobWriteGate gate;
  for (int i = 0; i < 10; ++i) {
    gate.guard(ws.store(), blob_key(id_of(ws.key(), fmt::format("g {}", i))));
  }

  WatchedLog watched;
  std::optional<AppResult<std::vector<std::string>>> result;
  std::thread batch([&] { result.emplace(run_batch(*ann, watched.log, paths)); });

  ASSERT_TRUE(gate.wait_for_held(static_cast<int>(kBatchParallelism)));
  const auto failed = watched.outcome("mem");
  // Ended while every lane still held its write.
  EXPECT_EQ(gate.held(), static_cast<int>(kBatchParallelism));
  gate.open();
  batch.join();

  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(
      json::write(*failed),
      json::write_text(BatchEntryOutcome::failed(
                           "mem", unreadable_source_reason("Input/output error (os error 5)")),
                       batch_entry_outcome_record()));
  ASSERT_TRUE(result && result->ok()) << (result ? display(result->error()) : "no result");
  EXPECT_EQ((*result)->size(), 10u);
  EXPECT_EQ(manifest_now(*ann).files.size(), 10u);
  EXPECT_EQ(ws.store().count(StoreOp::Put, ".tavilund/files/"), 10u);
}

TEST(UploadBatchPipeline, AWriteThatFailsEndsItsFileAloneAndItsLaneGoesOn) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  TempDir dir("upload-pipeline");
  std::vector<std::filesystem::path> paths = sources(dir, 11, "g");
  paths.insert(paths.begin(), write_source(dir / "refused.txt", "refused"));
  const std::string refused = id_of(ws.key(), "refused");
  ws.store().fail_next(OpMatch{StoreOp::Put, blob_key(refused)},
                       S3Error::operation_failed("service error: InternalError"));
  // Seven lanes are held; the eighth serves the refused file and the rest.
  BlobWriteGate gate;
  const int held_lanes = static_cast<int>(kBatchParallelism) - 1;
  for (int i = 0; i < held_lanes; ++i) {
    gate.guard(ws.store(), blob_key(id_of(ws.key(), fmt::format("g {}", i))));
  }

  WatchedLog watched;
  std::optional<AppResult<std::vector<std::string>>> result;
  std::thread batch([&] { result.emplace(run_batch(*ann, watched.log, paths)); });

  // The refusal is told while seven lanes still hold their writes.
  ASSERT_TRUE(gate.wait_for_held(held_lanes));
  const auto failed = watched.outcome("refused.txt");
  EXPECT_EQ(gate.held(), held_lanes);
  gate.open();
  batch.join();

  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(
      json::write(*failed),
      json::write_text(BatchEntryOutcome::failed(
                           "refused.txt", upload_failed_reason(display(S3Error::operation_failed(
                                              "service error: InternalError")))),
                       batch_entry_outcome_record()));
  ASSERT_TRUE(result && result->ok()) << (result ? display(result->error()) : "no result");
  EXPECT_EQ((*result)->size(), 11u);
  const Manifest m = manifest_now(*ann);
  EXPECT_EQ(m.files.size(), 11u);
  EXPECT_FALSE(m.files.contains(refused));
  EXPECT_FALSE(testing::exists(ann->storage(), blob_key(refused)));
}

TEST(UploadBatchPipeline, ACancelDropsTheFilesPreparedAheadUnsent) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  TempDir dir("upload-pipeline");
  const std::vector<std::filesystem::path> paths = sources(dir, 20, "f");
  BlobWriteGate gate;
  for (int i = 0; i < 20; ++i) {
    gate.guard(ws.store(), blob_key(id_of(ws.key(), fmt::format("f {}", i))));
  }
  ReadWatch reads(dir.path());

  auto cancel = std::make_shared<UploadCancelFlag>();
  EventLog log;
  std::optional<AppResult<std::vector<std::string>>> result;
  std::thread batch([&] { result.emplace(run_batch(*ann, log, paths, "", cancel)); });

  // Eight files hold the lanes and the next ones have been read meanwhile.
  ASSERT_TRUE(gate.wait_for_held(static_cast<int>(kBatchParallelism)));
  ASSERT_TRUE(reads.wait_for_read(kBatchTasks));
  cancel->raise();
  gate.open();
  batch.join();

  ASSERT_TRUE(result && result->ok()) << (result ? display(result->error()) : "no result");
  EXPECT_EQ((*result)->size(), kBatchParallelism);
  EXPECT_EQ(ws.store().count(StoreOp::Put, ".tavilund/files/"), kBatchParallelism);
  // Only the files the batch had reached were opened: the rest never were.
  std::set<std::string> reached;
  for (std::size_t i = 0; i < kBatchTasks; ++i) reached.insert(fmt::format("f{:02}.txt", i));
  EXPECT_EQ(reads.opened(), reached);
  // Eight of them took the lanes (whichever were ready first) and were told;
  // those prepared ahead sent nothing: no blob, no event of their own.
  std::set<std::string> told;
  for (const auto& e : log.events()) {
    if (e.payload.contains("current_file")) told.insert(e.payload["current_file"]);
    if (e.payload.contains("name")) told.insert(e.payload["name"]);
  }
  told.erase("");
  EXPECT_EQ(told.size(), kBatchParallelism);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string name = fmt::format("f{:02}.txt", i);
    const bool stored =
        testing::exists(ann->storage(), blob_key(id_of(ws.key(), fmt::format("f {}", i))));
    EXPECT_EQ(stored, told.contains(name)) << name;
    EXPECT_TRUE(!told.contains(name) || reached.contains(name)) << name;
  }
  EXPECT_EQ(manifest_now(*ann).files.size(), kBatchParallelism);
}

// Sizes around the buffers' own bounds (a buffer holds the content and the
// form's 112 bytes; from 4 MiB on it is mapped on its own), through the batch
// and the single upload: the object key, the entry and the blob's bytes are
// those of the form, whatever buffer the content was sealed in.
TEST(UploadBatchPipeline, BlobsKeepTheirFormWhateverBufferTheyWereSealedIn) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  TempDir dir("upload-pipeline");
  constexpr std::size_t kMapped = std::size_t{4} << 20;
  const std::vector<std::size_t> sizes = {
      0, 1, 4095, kMapped - 113, kMapped - 112, kMapped + 4096, (std::size_t{5} << 20) + 3};
  std::vector<std::filesystem::path> batch_paths, single_paths;
  std::map<std::string, Bytes> contents;  // name -> content
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    for (const std::string way : {"batch", "single"}) {
      // One empty file: a second would be the same content.
      if (sizes[i] == 0 && way == "single") continue;
      Bytes content = random_bytes(sizes[i]);
      const std::string name = fmt::format("{}-{}.bin", way, i);
      const auto path = write_source(dir / way / name, to_string(content));
      contents[name] = std::move(content);
      (way == "batch" ? batch_paths : single_paths).push_back(path);
    }
  }
  EventLog log;
  auto added = run_batch(*ann, log, batch_paths, "b");
  ASSERT_TRUE(added.ok()) << display(added.error());
  EXPECT_EQ(added->size(), batch_paths.size());
  for (const auto& path : single_paths) {
    auto single = upload_file(ann->view(), path, "s");
    ASSERT_TRUE(single.ok()) << display(single.error());
  }

  const Manifest m = manifest_now(*ann);
  ASSERT_EQ(m.files.size(), contents.size());
  for (const auto& [id, entry] : m.files) {
    SCOPED_TRACE(entry.name);
    const Bytes& content = contents.at(entry.name);
    EXPECT_EQ(id, mint_file_id(ws.key(), content, 0));
    EXPECT_EQ(entry.size, content.size());
    EXPECT_EQ(entry.checksum_sha256, sha256_hex(ByteView(content)));
    EXPECT_EQ(entry.version, 1u);
    auto blob = get_object(ann->storage(), blob_key(id), kTestReadLimit);
    ASSERT_TRUE(blob.ok());
    EXPECT_EQ(blob->size(), content.size() + 112);
    const auto opened = open_by_layout(*blob, ws.key());
    ASSERT_TRUE(opened.has_value());
    EXPECT_TRUE(*opened == content);
  }
}

}  // namespace
}  // namespace tavilund
