/*
 * Checks SHA-256 against known digests, in one call and as a stream, along with its hex output.
 * The streaming tests reuse the same table, so chunking, reuse after finishing and copying a
 * half-fed hash are all measured against the one-shot answers.
 */
#include "crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavilund {
namespace {

struct KnownDigest {
  std::string input;
  std::string hex;
};

// Order matters: later tests take entry 0 as the empty input, entry 1 as "abc" and the last as the
// million bytes, so new entries belong in between. The 56-byte input is one whose padding spills
// into a second block: 56 + 1 + 8 is more than 64.
const std::vector<KnownDigest> kKnownDigests = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1'000'000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Hex, GivesTheStandardDigestsAsLowerCaseHex) {
  for (const auto& k : kKnownDigests) {
    EXPECT_EQ(sha256_hex(std::string_view(k.input)), k.hex) << k.input.size() << " bytes";
    EXPECT_EQ(sha256_hex(ByteView(to_bytes(k.input))), k.hex) << k.input.size() << " bytes";
  }
}

TEST(Sha256Hex, WritesHighNibbleFirstAndNeverUpperCase) {
  const Bytes b = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(b), "000fa0ff");
  const std::string hex = sha256_hex(std::string_view("abc"));
  EXPECT_EQ(hex.size(), 64u);
  EXPECT_TRUE(std::none_of(hex.begin(), hex.end(), [](char c) { return c >= 'A' && c <= 'F'; }));
}

TEST(Sha256Streaming, ChunkedInputGivesTheOneShotDigest) {
  const std::string& million = kKnownDigests.back().input;
  // 63, 64 and 65 lie around the 64-byte block, so input is buffered below, at and across its
  // edge.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65},
                            std::size_t{65536}, million.size()}) {
    Sha256 h;
    for (std::size_t at = 0; at < million.size(); at += chunk) {
      // substr shortens the last piece by itself: chunks of 63 leave a final single byte.
      h.update(std::string_view(million).substr(at, chunk));
    }
    EXPECT_EQ(h.finish_hex(), kKnownDigests.back().hex) << "chunk " << chunk;
  }
}

TEST(Sha256Streaming, FinishStartsAFreshHash) {
  Sha256 h;
  h.update(std::string_view("something else"));
  (void)h.finish();
  h.update(std::string_view("abc"));
  EXPECT_EQ(h.finish_hex(), kKnownDigests[1].hex);
  // Nothing was fed since the last finish, so this is the digest of empty input.
  EXPECT_EQ(h.finish_hex(), kKnownDigests[0].hex);
}

TEST(Sha256Streaming, ACopyContinuesIndependently) {
  Sha256 a;
  a.update(std::string_view("ab"));
  // Copied in the middle of a block, so the buffered "ab" has to come along and then belong to
  // each hash separately.
  Sha256 b = a;
  b.update(std::string_view("c"));
  a.update(std::string_view("c"));
  EXPECT_EQ(b.finish_hex(), kKnownDigests[1].hex);
  EXPECT_EQ(a.finish_hex(), kKnownDigests[1].hex);
}

}  // namespace
}  // namespace tavilund
