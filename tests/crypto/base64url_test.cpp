#include "crypto/base64url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/random.hpp"

namespace tavilund {
namespace {

struct Pair {
  Bytes bytes;
  std::string text;
};

const std::vector<Pair> kPairs = {
    {to_bytes(""), ""},
    {to_bytes("f"), "Zg"},
    {to_bytes("fo"), "Zm8"},
    {to_bytes("foo"), "Zm9v"},
    {to_bytes("foob"), "Zm9vYg"},
    {to_bytes("fooba"), "Zm9vYmE"},
    {to_bytes("foobar"), "Zm9vYmFy"},
    {Bytes{0xfb, 0xff, 0xbf}, "-_-_"},  // the two URL-safe characters
    {Bytes{0x00}, "AA"},
};

TEST(Base64url, EncodesWithoutPaddingAndDecodesBack) {
  for (const auto& p : kPairs) {
    EXPECT_EQ(base64url_encode(p.bytes), p.text);
    const auto back = base64url_decode(p.text);
    ASSERT_TRUE(back.has_value()) << p.text;
    EXPECT_EQ(*back, p.bytes) << p.text;
  }
}

TEST(Base64url, RoundTripsEveryLengthUpToSeventy) {
  for (std::size_t n = 0; n <= 70; ++n) {
    const Bytes b = random_bytes(n);
    const std::string text = base64url_encode(b);
    EXPECT_EQ(text.size(), 4 * (n / 3) + (n % 3 == 0 ? 0 : n % 3 + 1));
    const auto back = base64url_decode(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, b);
  }
}

TEST(Base64url, RefusesWhatEncodeNeverWrites) {
  const std::vector<std::string> refused = {
      "Zg==",                   // padding
      "Zg=",                    // padding
      "Zm9v=",                  // padding after a full group
      "Z",                      // one character left over
      "Zm9vY",                  // one character left over after a group
      "Zh",                     // unused low bits set
      "Zm-",                    // unused low bits set
      "Zm+v",                   // standard-alphabet "+"
      "Zm/v",                   // standard-alphabet "/"
      "Zm 9v",                  // inner space
      " Zm9v",                  // leading space
      "Zm9v\n",                 // line break
      std::string("Zm\0v", 4),  // NUL
      "Zm9v\xc3\xa9",           // non-ASCII
  };
  for (const auto& text : refused) {
    EXPECT_FALSE(base64url_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tavilund
