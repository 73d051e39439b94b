// Helpers for the lock and local-copy tests: a member's desk (the connected
// workspace of sync_test_util.hpp plus a workspace folder of its own), files
// seeded as an upload would leave them, and small local-file helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/envelope.hpp"
#include "crypto/sha256.hpp"
#include "locks/lock_history_entry.hpp"
#include "support/read_limit.hpp"
#include "support/temp_dir.hpp"
#include "sync/lock_history_store.hpp"
#include "sync/manifest_write.hpp"
#include "sync/workspace_view.hpp"
#include "sync_test_util.hpp"

namespace tavilund::testing {

namespace fs = std::filesystem;

// One member's machine: the member's connection and a workspace folder.
class Desk {
 public:
  Desk(std::unique_ptr<Member> member, std::int64_t ttl_hours = 8, bool indefinite = false)
      : member_(std::move(member)), ttl_hours_(ttl_hours), indefinite_(indefinite) {}

  WorkspaceView view() const {
    return WorkspaceView{member_->view(), folder_.path(), ttl_hours_, indefinite_};
  }
  Member& member() { return *member_; }
  const ObjectStore& storage() const { return member_->storage(); }
  ManualClock& clock() { return member_->clock(); }
  const fs::path& folder() const { return folder_.path(); }
  fs::path operator/(std::string_view name) const { return folder_.path() / name; }

  void set_ttl_hours(std::int64_t h) { ttl_hours_ = h; }
  void set_default_indefinite(bool on) { indefinite_ = on; }

 private:
  std::unique_ptr<Member> member_;
  TempDir folder_{"tavilund-desk"};
  std::int64_t ttl_hours_;
  bool indefinite_;
};

inline std::string blob_key_of(const std::string& id) { return ".tavilund/files/" + id; }

// Seals `content` into the file's blob and adds its manifest entry (version
// 1, uploaded by the member) under the write order, as an upload would.
inline void add_file(const Member& m, const std::string& id, const std::string& name,
                     const std::string& content, const std::string& folder = "") {
  auto sealed = encrypt_envelope(to_bytes(content), m.key());
  ASSERT_TRUE(sealed.ok());
  ASSERT_TRUE(put_object(m.storage(), blob_key_of(id), sealed.value(), false).ok());
  auto added = change_manifest(m.view(), [&](Manifest& manifest) -> Status<AppError> {
    FileEntry e;
    e.name = name;
    e.folder = folder;
    e.size = content.size();
    e.checksum_sha256 = sha256_hex(std::string_view(content));
    e.uploaded_by = m.name();
    e.uploaded_at = testing::kTestNow;
    e.version = 1;
    manifest.files[id] = std::move(e);
    return kOk;
  });
  ASSERT_TRUE(added.ok()) << display(added.error());
}

// What a member is told when a lock changed under a step of theirs.
inline constexpr std::string_view kLockChangedText =
    "Lock error: The lock changed while you were confirming. Refresh and try again.";
inline constexpr std::string_view kBrokenWhileCheckingInText =
    "Lock error: Your lock was broken while checking in. Nothing was released; check the file "
    "out again to continue.";
inline constexpr std::string_view kBrokenAfterCommitText =
    "Lock error: Your lock was broken while checking in. Your changes were saved as the new "
    "version, but the lock was not released.";

// The file the two-desk fixture seeds, and a second id for tests that need one.
inline const std::string kId = "0123456789ab";
inline const std::string kOtherId = "a1b2c3d4e5f6";

// Two members, Ann and Bo, at their own desks on one workspace, with Ann
// having uploaded kId as "plan.txt" holding `initial_content`.
template <typename Workspace>
class TwoDesksOn : public ::testing::Test {
 protected:
  explicit TwoDesksOn(std::string initial_content = "version one")
      : initial_content_(std::move(initial_content)) {}

  void SetUp() override { add_file(ann.member(), kId, "plan.txt", initial_content_); }

  Workspace ws;
  Desk ann{ws.member("Ann")};
  Desk bo{ws.member("Bo")};

 private:
  std::string initial_content_;
};

// In process, on a memory store.
using TwoDeskTest = TwoDesksOn<MemoryWorkspace>;
// On moto, for what needs a real service (its accounts, a proxy in front).
using TwoDeskMotoTest = TwoDesksOn<MotoWorkspace>;

// The stored entry of `id` (a default entry when it is not listed).
inline FileEntry stored_entry(const Member& m, const std::string& id) {
  auto manifest = fetch_manifest(m.view());
  if (!manifest.ok()) return FileEntry{};
  const auto it = manifest->files.find(id);
  return it == manifest->files.end() ? FileEntry{} : it->second;
}

// The plain content of the file's blob ("" when it cannot be read).
inline std::string blob_content(const Member& m, const std::string& id) {
  auto sealed = get_object(m.storage(), blob_key_of(id), kTestReadLimit);
  if (!sealed.ok()) return "";
  auto plain = decrypt_envelope(sealed.value(), m.key());
  return plain.ok() ? to_string(plain.value()) : "";
}

// The entity tag of the file's blob: it changes with every write.
inline std::string blob_tag(const Member& m, const std::string& id) {
  auto head = head_object(m.storage(), blob_key_of(id));
  return head.ok() ? head->etag : "";
}

// Every entry of the index whose blob does not open to the entry's checksum
// (empty when every committed version is readable).
inline std::vector<std::string> unreadable_entries(const Member& m) {
  std::vector<std::string> out;
  auto manifest = fetch_manifest(m.view());
  if (!manifest.ok()) return {"(the manifest: " + display(manifest.error()) + ")"};
  for (const auto& [id, entry] : manifest->files) {
    auto sealed = get_object(m.storage(), blob_key_of(id), kTestReadLimit);
    if (!sealed.ok()) {
      out.push_back(entry.name);
      continue;
    }
    auto plain = decrypt_envelope(*sealed, m.key());
    if (!plain.ok() || sha256_hex(ByteView(*plain)) != entry.checksum_sha256) {
      out.push_back(entry.name);
    }
  }
  return out;
}

inline std::vector<LockHistoryEntry> history_of(const Member& m, const std::string& id) {
  auto entries = get_file_history(m.view(), id);
  return entries.ok() ? entries.value() : std::vector<LockHistoryEntry>{};
}

inline std::vector<HistoryAction> actions_of(const std::vector<LockHistoryEntry>& entries) {
  std::vector<HistoryAction> out;
  for (const auto& e : entries) out.push_back(e.action);
  return out;
}

inline std::string read_local(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_local(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

inline bool local_exists(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

}  // namespace tavilund::testing
