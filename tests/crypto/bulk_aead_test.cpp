#include "crypto/detail/bulk_aead.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "crypto/random.hpp"

namespace tavilund::detail {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Lengths around the cipher's 64-byte blocks and the MAC's 16-byte ones, and
// large ones.
const std::vector<std::size_t> kLengths = {
    0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 1000, 4096 + 7, 65536 + 1, kMiB + 13, 20 * kMiB};

struct Keys {
  std::array<std::uint8_t, kKeySize> key{};
  std::array<std::uint8_t, kNonceSize> nonce{};
  Keys() {
    fill_random(key);
    fill_random(nonce);
  }
};

// The same bytes as libsodium's sealing, sealed in place or not, and each
// opens the other's.
TEST(BulkAead, SealsAndOpensExactlyAsTheLibsodiumSealingDoes) {
  for (const std::size_t n : kLengths) {
    SCOPED_TRACE(n);
    const Keys k;
    const Bytes plain = random_bytes(n);
    Bytes reference(n + kTagSize);
    ASSERT_TRUE(aead_seal(reference, plain, k.nonce, k.key));

    Bytes bulk(n + kTagSize);
    ASSERT_TRUE(bulk_seal(bulk, plain, k.nonce, k.key));
    EXPECT_TRUE(bulk == reference);

    Bytes in_place(plain);
    in_place.resize(n + kTagSize);
    const std::span<std::uint8_t> all(in_place);
    ASSERT_TRUE(bulk_seal(all, all.first(n), k.nonce, k.key));
    EXPECT_TRUE(in_place == reference);

    Bytes opened(n);
    ASSERT_TRUE(bulk_open(opened, reference, k.nonce, k.key));
    EXPECT_TRUE(opened == plain);
    ASSERT_TRUE(bulk_open(all.first(n), in_place, k.nonce, k.key));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), in_place.begin()));
    Bytes by_libsodium(n);
    ASSERT_TRUE(aead_open(by_libsodium, bulk, k.nonce, k.key));
    EXPECT_TRUE(by_libsodium == plain);
  }
}

// A changed byte anywhere (ciphertext or tag), another key or another nonce
// is refused, and nothing opened is left behind.
TEST(BulkAead, RefusesWhatDoesNotAuthenticateAndLeavesNothingOpened) {
  const Keys k;
  const Bytes plain = random_bytes(4096 + 3);
  Bytes sealed(plain.size() + kTagSize);
  ASSERT_TRUE(bulk_seal(sealed, plain, k.nonce, k.key));
  for (const std::size_t at :
       {std::size_t{0}, std::size_t{2000}, plain.size() - 1, plain.size(), sealed.size() - 1}) {
    SCOPED_TRACE(at);
    Bytes changed = sealed;
    changed[at] ^= 0x01;
    Bytes out(plain.size(), 0xee);
    EXPECT_FALSE(bulk_open(out, changed, k.nonce, k.key));
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
  }
  const Keys other;
  Bytes out(plain.size());
  EXPECT_FALSE(bulk_open(out, sealed, k.nonce, other.key));
  EXPECT_FALSE(bulk_open(out, sealed, other.nonce, k.key));
  // Wrong output sizes are refused before anything is done.
  Bytes short_out(plain.size() - 1);
  EXPECT_FALSE(bulk_open(short_out, sealed, k.nonce, k.key));
  EXPECT_FALSE(bulk_seal(short_out, plain, k.nonce, k.key));
  EXPECT_FALSE(bulk_open(out, ByteView(sealed).first(kTagSize - 1), k.nonce, k.key));
}

}  // namespace
}  // namespace tavilund::detail
