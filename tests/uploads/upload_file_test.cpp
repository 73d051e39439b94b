// upload_file against moto, with real source files in a temporary folder.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "crypto/envelope.hpp"
#include "crypto/sha256.hpp"
#include "fixtures/session_test_util.hpp"
#include "fixtures/upload_test_util.hpp"
#include "manifest/file_names.hpp"
#include "manifest/manifest_lock.hpp"
#include "manifest/object_keys.hpp"
#include "support/read_limit.hpp"
#include "support/temp_dir.hpp"
#include "uploads/upload_file.hpp"
#include "uploads/upload_source.hpp"

namespace tavilund {
namespace {

using testing::manifest_now;
using testing::MemoryWorkspace;
using testing::TempDir;
using testing::write_source;

// Follows one upload from the source file to both of its results, the manifest entry and the
// sealed blob. The size of 11 is the length of the plain text "first draft", not of the longer
// sealed form that goes to storage.
TEST(UploadFile, StoresTheSealedBlobAndAVersionOneEntry) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  TempDir dir("upload-file");
  const auto src = write_source(dir / "plan.docx", "first draft");

  auto id = upload_file(ann->view(), src, "docs");
  ASSERT_TRUE(id.ok()) << display(id.error());
  EXPECT_EQ(id->size(), 12u);

  const Manifest m = manifest_now(*ann);
  ASSERT_EQ(m.files.count(*id), 1u);
  const FileEntry& e = m.files.at(*id);
  EXPECT_EQ(e.name, "plan.docx");
  EXPECT_EQ(e.folder, "docs");
  EXPECT_EQ(e.size, 11u);
  EXPECT_EQ(e.checksum_sha256, sha256_hex(std::string_view("first draft")));
  EXPECT_EQ(e.uploaded_by, "Ann");
  EXPECT_EQ(e.uploaded_at, testing::kTestNow);
  EXPECT_EQ(e.version, 1u);

  // The blob is fetched straight from storage and opened with the workspace key, so the stored
  // bytes are checked apart from what the manifest says about them.
  auto blob = get_object(ann->storage(), blob_key(*id), kTestReadLimit);
  ASSERT_TRUE(blob.ok());
  auto plain = decrypt_envelope(*blob, ws.key());
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(to_string(*plain), "first draft");
  // A lock left behind would make the next member's upload fail as busy, so a finished upload must
  // have removed it.
  EXPECT_FALSE(testing::exists(ann->storage(), std::string(kManifestLockKey)));
}

TEST(UploadFile, SameContentAnswersTheExistingIdentifierAndNamesAreCheckedPerFolder) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  TempDir dir("upload-file");
  // An empty folder argument means the root folder, which is how the refusal further down names
  // it.
  auto first = upload_file(ann->view(), write_source(dir / "plan.docx", "v1"), "");
  ASSERT_TRUE(first.ok()) << display(first.error());

  // The same content under another name, in another folder: nothing added.
  auto again = upload_file(ann->view(), write_source(dir / "sub" / "copy.docx", "v1"), "other");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(manifest_now(*ann).files.size(), 1u);

  // The same name in the same folder with other content is refused...
  auto clash = upload_file(ann->view(), write_source(dir / "b" / "plan.docx", "v2"), "");
  ASSERT_FALSE(clash.ok());
  EXPECT_EQ(
      display(clash.error()),
      "A file named 'plan.docx' already exists in the root folder. Rename it before uploading.");
  // ...but another folder and another letter case are other names.
  EXPECT_TRUE(upload_file(ann->view(), dir / "b" / "plan.docx", "docs").ok());
  EXPECT_TRUE(upload_file(ann->view(), write_source(dir / "c" / "Plan.docx", "v3"), "").ok());
  // The three are plan.docx in the root, plan.docx in docs and Plan.docx in the root. Neither the
  // repeated content nor the refused name left an entry.
  EXPECT_EQ(manifest_now(*ann).files.size(), 3u);
}

TEST(UploadFile, RefusesWhatCannotBeStoredOrCheckedOutBeforeWritingAnything) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  TempDir dir("upload-file");
  std::filesystem::create_directories(dir / "folder");
  // Nothing ever opens the pipe for writing, so a plain blocking open for reading would hang the
  // test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  testing::sparse_source(dir / "big.bin", kMaxFileContentBytes + 1);
  write_source(dir / "config.json", "{}");
  // A single space is a legal name on disk, yet it must be refused with the text for an empty
  // name.
  write_source(dir / " ", "blank");

  struct Case {
    std::filesystem::path path;
    std::string text;
  };
  const Case cases[] = {
      {dir / "folder", "IO error: Is a directory (os error 21)"},
      {dir / "missing.txt", "IO error: No such file or directory (os error 2)"},
      {dir / "pipe", "IO error: Not a regular file"},  // refused without blocking on it
      {dir / "big.bin", "File exceeds maximum size of 100 MB"},
      // Names nobody could check out into a workspace folder.
      {dir / "config.json", "Invalid file name: reserved name"},
      {dir / " ", "Invalid file name: empty"},
  };
  for (const auto& c : cases) {
    auto r = upload_file(ann->view(), c.path, "");
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(display(r.error()), c.text) << c.path;
  }
  // All the cases share this workspace and no upload succeeds in it, so one look at the end covers
  // them all: not even an empty manifest was written.
  EXPECT_FALSE(testing::exists(ann->storage(), std::string(kManifestKey)));
}

TEST(UploadFile, AcceptsAnEmptyFileAndANameOf255Bytes) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  TempDir dir("upload-file");
  // 127 + 64 + 4 + 60 = 255. The check against kMaxNameBytes below stops the test if the limit
  // moves and this name no longer sits exactly on it.
  const std::string long_name =
      std::string(127, 'a') + std::string(64, 'b') + ".txt" + std::string(60, 'c');  // 255 bytes
  ASSERT_EQ(long_name.size(), kMaxNameBytes);
  auto empty = upload_file(ann->view(), write_source(dir / "empty", ""), "");
  auto named = upload_file(ann->view(), write_source(dir / long_name, "x"), "");
  ASSERT_TRUE(empty.ok()) << display(empty.error());
  ASSERT_TRUE(named.ok()) << display(named.error());
  const Manifest m = manifest_now(*ann);
  EXPECT_EQ(m.files.at(*empty).size, 0u);
  EXPECT_EQ(m.files.at(*empty).checksum_sha256, sha256_hex(std::string_view("")));
  EXPECT_EQ(m.files.at(*named).name, long_name);
}

// A blob found under the minted identifier is reused only when it holds the
// upload's content. One left by another version (a check-in wrote it, then a
// delete whose blob delete failed left it behind) or that does not open
// under the key is a stale orphan and is replaced.
TEST(UploadFile, ABlobFoundUnderTheIdentifierIsReusedOnlyWhenItHoldsThisContent) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  TempDir dir("upload-file");
  const std::string body = "version one";
  // Minted from the key, the content and candidate number 0, as the upload does it, so a blob can
  // be planted under the identifier before the upload runs.
  const std::string id = mint_file_id(ws.key(), to_bytes(body), 0);
  // Uses EXPECT because ASSERT returns without a value and so cannot stand in a lambda that
  // returns a string. A failed seal is recorded and gives an empty string.
  auto sealed = [&](const std::string& plain) {
    auto s = encrypt_envelope(to_bytes(plain), ws.key());
    EXPECT_TRUE(s.ok());
    return s.ok() ? to_string(*s) : std::string();
  };
  struct Case {
    const char* left_there;
    std::string stored;
    bool reused;
  };
  const Case cases[] = {
      {"the same content", sealed(body), true},
      {"a later version's content", sealed("version two, checked in"), false},
      {"bytes that are no envelope", "sentinel", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left_there);
    // Drops the entry of the round before but leaves its blob. With the entry still listed, the
    // upload would answer from the manifest and never look at the planted blob.
    auto cleared = change_manifest(ann->view(), [](Manifest& m) -> Status<AppError> {
      m.files.clear();
      return kOk;
    });
    ASSERT_TRUE(cleared.ok());
    testing::put_text(ann->storage(), blob_key(id), c.stored);
    // Every sealing uses new nonces, so a rewritten blob differs in its bytes, and in its ETag,
    // even when the content is the same. An unchanged tag therefore means the blob was not written
    // again.
    const std::string tag = head_object(ann->storage(), blob_key(id))->etag;

    // A new name each round, copy1.txt to copy3.txt, shows that the entry found afterwards comes
    // from this round's upload.
    const std::string name = "copy" + std::to_string(++n) + ".txt";
    auto r = upload_file(ann->view(), write_source(dir / name, body), "");
    ASSERT_TRUE(r.ok()) << display(r.error());
    EXPECT_EQ(*r, id);
    EXPECT_EQ(manifest_now(*ann).files.at(id).name, name);
    auto blob = get_object(ann->storage(), blob_key(id), kTestReadLimit);
    ASSERT_TRUE(blob.ok());
    auto plain = decrypt_envelope(*blob, ws.key());
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(to_string(*plain), body);
    // Checks both directions: the tag must stay for the first case and must change for the other
    // two.
    EXPECT_EQ(head_object(ann->storage(), blob_key(id))->etag == tag, c.reused);
  }
}

TEST(UploadFile, AFreshManifestLockOfAnotherMemberRefusesWithoutWriting) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  auto bo = ws.member("Bo");
  TempDir dir("upload-file");
  auto token = acquire_manifest_lock(bo->view());
  ASSERT_TRUE(token.ok());
  auto r = upload_file(ann->view(), write_source(dir / "a.txt", "abc"), "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display(r.error()), kWorkspaceBusyText);
  // The identifier the refused upload would have used. No blob under it means that the lock
  // stopped the upload before the blob write, so no orphan is left.
  const std::string id = mint_file_id(ws.key(), to_bytes(std::string("abc")), 0);
  EXPECT_FALSE(testing::exists(ann->storage(), blob_key(id)));
  release_manifest_lock(bo->view(), *token);
}

}  // namespace
}  // namespace tavilund
