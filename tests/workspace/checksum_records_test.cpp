/*
 * Pins the form and the reading rules of the small records kept in a workspace's .checksums
 * folder, and the hashing of local files. For one file identifier, the .sha256 record holds a
 * checksum alone, .base holds the version and checksum of a checkout, and .pending holds those of
 * a check-in not yet finished. Some tests write through the record functions and read the raw
 * bytes back; others plant raw text and load it, so writer and reader are held to the same form
 * separately. A base record is read together with the loaded checksum record, which has to be
 * loaded first.
 */
#include "workspace/checksum_records.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "crypto/sha256.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

namespace fs = std::filesystem;

// Twelve lowercase hexadecimal digits, a form the record functions accept. The tests below show
// that upper case, path parts and an empty text are refused.
const std::string kId = "0123456789ab";

// Makes the parent folders first, so a record can be planted before any record function has
// created .checksums. The stream is a temporary and closes at the end of its statement, so the
// text can be read back at once.
void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Takes the bytes as they are, with a final newline kept. A file that cannot be opened reads as an
// empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A file of `size` zero bytes that takes no room on disk.
void sparse_file(const fs::path& p, std::uint64_t size) {
  // truncate needs a file that exists, so an empty one is created first. Extending it then makes
  // the added bytes read as zeros.
  std::ofstream(p, std::ios::binary).close();
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

// The test framework builds a new fixture object for each test, so every test starts with a folder
// of its own and no records.
class ChecksumRecords : public ::testing::Test {
 protected:
  testing::TempDir dir;
  const std::string hash = sha256_hex(std::string_view("content"));
};

TEST_F(ChecksumRecords, AWrittenRecordHoldsExactlyTheChecksum) {
  ASSERT_TRUE(write_checksum_record(dir.path(), kId, hash).ok());
  // The path is spelled out instead of asked from checksum_record_path, so a change of the layout
  // on disk shows up here.
  const fs::path p = dir.path() / ".checksums" / (kId + ".sha256");
  std::ifstream in(p, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(raw, hash);
  EXPECT_EQ(load_checksum_record(dir.path(), kId), hash);
  EXPECT_TRUE(checksum_record_matches(load_checksum_record(dir.path(), kId), hash));
}

TEST_F(ChecksumRecords, OnlyAByteForByteEqualRecordMatches) {
  struct Case {
    std::string stored;
    bool matches;
  };
  // The same digest in capital letters. It stands for the same number but must still not match.
  std::string upper = hash;
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
  }
  const std::vector<Case> cases = {
      {hash, true}, {hash + "\n", false}, {" " + hash, false}, {upper, false}, {"", false},
  };
  for (const auto& c : cases) {
    write_text(dir.path() / ".checksums" / (kId + ".sha256"), c.stored);
    const auto loaded = load_checksum_record(dir.path(), kId);
    // Loading neither trims nor judges: the hash with a newline comes back as 65 characters, and
    // it is the comparison that turns it down.
    EXPECT_EQ(loaded, c.stored) << "the text comes back unchanged";
    EXPECT_EQ(checksum_record_matches(loaded, hash), c.matches) << c.stored;
  }
  EXPECT_FALSE(checksum_record_matches(std::nullopt, hash));
}

// The first load runs before .checksums exists at all. The second removal finds nothing to remove
// and must pass quietly, and the emptied folder stays.
TEST_F(ChecksumRecords, NoFolderOrNoRecordLoadsNoneAndRemovingTwiceIsSilent) {
  EXPECT_FALSE(load_checksum_record(dir.path(), kId).has_value());
  ASSERT_TRUE(write_checksum_record(dir.path(), kId, hash).ok());
  remove_checksum_record(dir.path(), kId);
  remove_checksum_record(dir.path(), kId);
  EXPECT_FALSE(load_checksum_record(dir.path(), kId).has_value());
  EXPECT_TRUE(fs::is_directory(dir.path() / ".checksums"));
}

TEST_F(ChecksumRecords, ARecordThatIsNotUtf8LoadsNone) {
  // The bytes 0xff and 0xfe never occur in UTF-8, so the text cannot be loaded as a string.
  write_text(dir.path() / ".checksums" / (kId + ".sha256"), "\xff\xfe");
  EXPECT_FALSE(load_checksum_record(dir.path(), kId).has_value());
}

TEST_F(ChecksumRecords, AnIdentifierThatIsNotAFileIdentifierNamesNoPath) {
  // What "../victim" would name: the workspace folder's own victim.sha256.
  const fs::path victim = dir.path() / "victim.sha256";
  // Holds a proper checksum, so a load that did follow the identifier out of .checksums would
  // return a value and fail the check.
  write_text(victim, hash);
  for (const std::string id : {"../victim", "..\\victim", "0123456789AB", ""}) {
    EXPECT_FALSE(checksum_record_path(dir.path(), id).has_value()) << id;
    EXPECT_FALSE(load_checksum_record(dir.path(), id).has_value()) << id;
    remove_checksum_record(dir.path(), id);
    EXPECT_FALSE(write_checksum_record(dir.path(), id, hash).ok()) << id;
  }
  EXPECT_TRUE(fs::exists(victim));
}

TEST_F(ChecksumRecords, TheListingNamesTheRecordsOfValidIdentifiersOnly) {
  ASSERT_TRUE(write_checksum_record(dir.path(), kId, hash).ok());
  ASSERT_TRUE(write_checksum_record(dir.path(), "a1b2c3d4e5f6", hash).ok());
  // One file has another ending, and the next has the right ending but an identifier in capitals.
  // Both must be passed over without an error.
  write_text(dir.path() / ".checksums" / "notes.txt", "");
  write_text(dir.path() / ".checksums" / "ABCDEF012345.sha256", "");
  auto ids = list_checksum_record_ids(dir.path());
  ASSERT_TRUE(ids.ok());
  std::sort(ids->begin(), ids->end());
  EXPECT_EQ(*ids, (std::vector<std::string>{kId, "a1b2c3d4e5f6"}));

  // There is no .checksums folder here. That counts as a workspace without records, so the listing
  // succeeds and is empty.
  testing::TempDir empty;
  auto none = list_checksum_record_ids(empty.path());
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// The records a checkout writes: the checksum record keeps its form, and the
// base record beside it names the version, in "VERSION CHECKSUM"; a pending
// check-in of the file ends with them.
TEST_F(ChecksumRecords, ACheckoutsRecordsNameTheVersionBesideTheChecksum) {
  // The pending record is there before the checkout, so its absence further down shows that
  // writing the checkout records removed it.
  ASSERT_TRUE(write_pending_record(dir.path(), kId, RecordedVersion{4, hash}).ok());
  EXPECT_EQ(read_text(dir.path() / ".checksums" / (kId + ".pending")), "4 " + hash);
  ASSERT_TRUE(write_checkout_records(dir.path(), kId, RecordedVersion{3, hash}).ok());
  EXPECT_EQ(read_text(dir.path() / ".checksums" / (kId + ".sha256")), hash);
  EXPECT_EQ(read_text(dir.path() / ".checksums" / (kId + ".base")), "3 " + hash);
  const auto record = load_checksum_record(dir.path(), kId);
  EXPECT_EQ(load_base_record(dir.path(), kId, record), (RecordedVersion{3, hash}));
  EXPECT_FALSE(load_pending_record(dir.path(), kId).has_value());
  // Only the checksum records are listed.
  auto ids = list_checksum_record_ids(dir.path());
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(*ids, std::vector<std::string>{kId});

  // Takes the base record away along with the checksum record. The pending record written next has
  // no checksum record beside it, and the second call must remove it all the same, which leaves
  // the folder empty.
  remove_checksum_record(dir.path(), kId);
  ASSERT_TRUE(write_pending_record(dir.path(), kId, RecordedVersion{4, hash}).ok());
  remove_checksum_record(dir.path(), kId);
  EXPECT_TRUE(fs::is_empty(dir.path() / ".checksums"));
}

// A base record counts only beside the checksum record it agrees with; one of
// another form counts as none. A pending record of an earlier build holds the
// checksum alone.
TEST_F(ChecksumRecords, RecordsOfAnotherFormOrAnotherChecksumCountAsNone) {
  const std::string other = sha256_hex(std::string_view("other"));
  struct Case {
    std::string base;
    bool counts;
  };
  // A version is plain decimal without sign or leading zero, then exactly one space and the
  // checksum, with nothing after it. 0 is accepted. 4294967296 is 2^32, one more than 32 unsigned
  // bits can hold, and must be refused instead of wrapping round to 0.
  const std::vector<Case> cases = {
      {"3 " + hash, true},           {"0 " + hash, true},   {"3 " + other, false},
      {"03 " + hash, false},         {"3  " + hash, false}, {"3 " + hash + "\n", false},
      {"4294967296 " + hash, false}, {"-3 " + hash, false}, {hash, false},
  };
  // Written once and left alone, so the base text is the only thing that differs between the
  // cases.
  ASSERT_TRUE(write_checksum_record(dir.path(), kId, hash).ok());
  for (const Case& c : cases) {
    write_text(dir.path() / ".checksums" / (kId + ".base"), c.base);
    EXPECT_EQ(load_base_record(dir.path(), kId, load_checksum_record(dir.path(), kId)).has_value(),
              c.counts)
        << c.base;
  }
  EXPECT_FALSE(load_base_record(dir.path(), kId, std::nullopt).has_value());

  write_text(dir.path() / ".checksums" / (kId + ".pending"), hash);
  auto earlier = load_pending_record(dir.path(), kId);
  ASSERT_TRUE(earlier.has_value());
  // The checksum is still usable when the version is not known, so the record loads with the
  // version left empty.
  EXPECT_FALSE(earlier->version.has_value());
  EXPECT_EQ(earlier->checksum, hash);
  write_text(dir.path() / ".checksums" / (kId + ".pending"), "7 " + hash);
  auto pending = load_pending_record(dir.path(), kId);
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->version, 7u);
  // A version that is no number makes the whole record count as none. It does not fall back to the
  // form with the checksum alone.
  write_text(dir.path() / ".checksums" / (kId + ".pending"), "seven " + hash);
  EXPECT_FALSE(load_pending_record(dir.path(), kId).has_value());
}

class HashLocalFile : public ::testing::Test {
 protected:
  testing::TempDir dir;
};

TEST_F(HashLocalFile, HashesContentAndTheEmptyFile) {
  write_text(dir / "empty", "");
  write_text(dir / "abc", "abc");
  // These are the published SHA-256 digests of the empty input and of "abc". Written as literals,
  // they do not depend on the project's own sha256_hex, which the next test compares against.
  EXPECT_EQ(hash_local_file(dir / "empty").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_local_file(dir / "abc").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(HashLocalFile, ContentSpanningManyChunksHashesAsAWhole) {
  // Three full chunks and 17 bytes more, so the last read is a partial one.
  std::string big(3 * kHashChunkSize + 17, '\0');
  // The bytes run 0, 31, 62 and so on, and repeat only after 251 positions. Unless the chunk size
  // is a multiple of 251, neighbouring chunks differ, and one that is swapped or read twice
  // changes the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  write_text(dir / "big", big);
  EXPECT_EQ(hash_local_file(dir / "big").value(), sha256_hex(std::string_view(big)));
}

TEST_F(HashLocalFile, WhatIsNotARegularFileFailsWithAnIoText) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string text;
  };
  const std::vector<Case> cases = {
      {dir.path(), "IO error: Is a directory (os error 21)"},
      {dir / "pipe", "IO error: Not a regular file"},
      {dir / "missing", "IO error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto result = hash_local_file(c.path);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(display(result.error()), c.text);
  }
}

TEST_F(HashLocalFile, TheBoundAdmitsExactlyOneHundredMegabytesAndRefusesOneByteMore) {
  sparse_file(dir / "at-bound", kMaxFileContentBytes);
  sparse_file(dir / "over-bound", kMaxFileContentBytes + 1);

  Sha256 zeros;
  const Bytes chunk(1'048'576, 0);
  // 100 updates of 1,048,576 zeros make 104,857,600 bytes. The digests agree only if the file at
  // the bound has that length, so this also pins the "100 MB" of the message to that exact number
  // of bytes.
  for (int i = 0; i < 100; ++i) zeros.update(ByteView(chunk));
  auto at = hash_local_file(dir / "at-bound");
  ASSERT_TRUE(at.ok()) << display(at.error());
  EXPECT_EQ(*at, zeros.finish_hex());

  auto over = hash_local_file(dir / "over-bound");
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(display(over.error()), "File exceeds maximum size of 100 MB");
}

}  // namespace
}  // namespace tavilund
