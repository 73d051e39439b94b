// The two passes over an upload's source file: the first hashes it, each
// later one is the sealed form of exactly that content, under keys and
// nonces of its own, and a pass over a file that no longer holds the hashed
// content never gives the tag that would complete an object.
#include "uploads/upload_source.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "crypto/random.hpp"
#include "crypto/sha256.hpp"
#include "fixtures/upload_test_util.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using testing::open_by_layout;
using testing::TempDir;
using testing::write_source;

// What a pass gave, read in pieces of the sizes given in turn (as a
// transport's buffer takes them), and how it ended.
struct PassRun {
  Bytes given;
  bool failed = false;
};

PassRun run_pass(const SealedSource& body, const std::vector<std::size_t>& pieces,
                 const std::function<void(std::uint64_t)>& at = {}) {
  PassRun run;
  auto pass = body.open();
  if (!pass.ok()) {
    run.failed = true;
    return run;
  }
  for (std::size_t i = 0;; ++i) {
    if (at) at(run.given.size());
    Bytes piece(pieces[i % pieces.size()]);
    auto n = (*pass)->read(piece);
    if (!n.ok()) {
      run.failed = true;
      return run;
    }
    if (*n == 0) return run;
    run.given.insert(run.given.end(), piece.begin(),
                     piece.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

void overwrite_byte(const std::filesystem::path& path, std::uint64_t offset) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put('\x5a');
  ASSERT_TRUE(f.good());
}

TEST(UploadSource, APassIsTheEnvelopeFormOfTheHashedContentUnderKeysOfItsOwn) {
  TempDir dir("upload-source");
  const MasterKey key = MasterKey::generate();
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1000},
                                 (std::size_t{64} << 10) + 5, (std::size_t{1} << 20) + 3}) {
    SCOPED_TRACE(size);
    const Bytes content = random_bytes(size);
    const auto path = write_source(dir / "f.bin", to_string(content));
    auto hashed = hash_upload_source(path, key);
    ASSERT_TRUE(hashed.ok());
    EXPECT_EQ(hashed->size, size);
    EXPECT_EQ(hashed->digest.checksum, sha256_hex(ByteView(content)));
    EXPECT_EQ(hashed->digest.minter.candidate(0), mint_file_id(key, content, 0));

    const SealedSource body(*hashed, key);
    EXPECT_EQ(body.size(), size + 112);
    const PassRun one = run_pass(body, {1, 7, 4096, 65536});
    const PassRun two = run_pass(body, {65536, 95, 3});
    for (const PassRun* run : {&one, &two}) {
      ASSERT_FALSE(run->failed);
      ASSERT_EQ(run->given.size(), size + 112);
      const auto opened = open_by_layout(run->given, key);
      ASSERT_TRUE(opened.has_value());
      EXPECT_TRUE(*opened == content);
      EXPECT_TRUE(body.vouches_for(ByteView(run->given).first(96)));
    }
    // Another data key and other nonces: the two never share a byte range.
    EXPECT_FALSE(std::equal(one.given.begin(), one.given.begin() + 96, two.given.begin()));
    EXPECT_FALSE(body.vouches_for(random_bytes(96)));
    EXPECT_FALSE(body.fault());
  }
}

// Whatever happens to the file after its first pass, a pass gives the
// envelope's last 16 bytes only for the hashed content: what it did give
// is never an object a store would complete.
TEST(UploadSource, APassOverAFileThatNoLongerHoldsTheHashedContentNeverGivesItsTag) {
  constexpr std::size_t kSize = std::size_t{1} << 20;
  using Change = std::function<void(const std::filesystem::path&)>;
  struct Case {
    const char* name;
    Change before;                           // after the first pass, before this one
    std::uint64_t during_at;                 // when the pass has given this many bytes...
    Change during;                           // ...this happens
    std::optional<SourceFault::Kind> fault;  // none: the pass completes
  };
  const auto flip_late = [](const std::filesystem::path& p) { overwrite_byte(p, kSize - 10); };
  const auto flip_early = [](const std::filesystem::path& p) { overwrite_byte(p, 10); };
  const Case cases[] = {
      {"a byte changed before the pass", flip_late, 0, {}, SourceFault::Kind::Changed},
      {"a byte changed ahead of the pass", {}, kSize / 2, flip_late, SourceFault::Kind::Changed},
      // What was read already is what goes out: the pass sent the hashed
      // content, so it completes.
      {"a byte changed behind the pass", {}, kSize / 2, flip_early, std::nullopt},
      {"the file shortened",
       [](const std::filesystem::path& p) { std::filesystem::resize_file(p, kSize - 1); },
       0,
       {},
       SourceFault::Kind::Changed},
      {"the file grew",
       [](const std::filesystem::path& p) {
         std::ofstream(p, std::ios::app | std::ios::binary) << "more";
       },
       0,
       {},
       std::nullopt},
      {"the file replaced by another",
       [](const std::filesystem::path& p) {
         const auto other = p.parent_path() / "other.bin";
         write_source(other, to_string(random_bytes(kSize)));
         std::filesystem::rename(other, p);
       },
       0,
       {},
       SourceFault::Kind::Changed},
      {"the file removed",
       [](const std::filesystem::path& p) { std::filesystem::remove(p); },
       0,
       {},
       SourceFault::Kind::Unreadable},
  };
  const MasterKey key = MasterKey::generate();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("upload-source");
    const Bytes content = random_bytes(kSize);
    const auto path = write_source(dir / "f.bin", to_string(content));
    auto hashed = hash_upload_source(path, key);
    ASSERT_TRUE(hashed.ok());
    const SealedSource body(*hashed, key);
    if (c.before) c.before(path);
    bool changed = false;
    const PassRun run = run_pass(body, {65536}, [&](std::uint64_t given) {
      if (c.during && !changed && given >= c.during_at) {
        c.during(path);
        changed = true;
      }
    });
    if (!c.fault) {
      ASSERT_FALSE(run.failed);
      const auto opened = open_by_layout(run.given, key);
      ASSERT_TRUE(opened.has_value());
      EXPECT_TRUE(*opened == content);
      continue;
    }
    EXPECT_TRUE(run.failed);
    EXPECT_LE(run.given.size(), kSize + 96);
    ASSERT_TRUE(body.fault());
    EXPECT_EQ(body.fault()->kind, *c.fault);
    EXPECT_FALSE(
        body.vouches_for(ByteView(run.given).first(std::min<std::size_t>(96, run.given.size()))));
  }
}

}  // namespace
}  // namespace tavilund
