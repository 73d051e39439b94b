#include "crypto/secret_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/zeroed.hpp"

namespace tavilund {
namespace {

using testing::zeroed;

TEST(WipeText, ZeroesTheWholeBufferOfShortAndLongTexts) {
  for (const std::string& text : {std::string("pw"), std::string(15, 's'), std::string(200, 'l')}) {
    std::string s = text;
    const char* buffer = s.data();
    const std::size_t capacity = s.capacity();
    wipe_text(s);
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.data(), buffer) << "the buffer stays where it was";
    EXPECT_TRUE(zeroed(buffer, capacity)) << text.size();
  }
}

TEST(SecretText, TheTextItCameFromAndEveryMovedFromHolderAreWiped) {
  // A short text lives inside the string object: a move copies it and
  // would leave it behind.
  std::string plain = "hunter2";
  const char* plain_buffer = plain.data();
  SecretText first(std::move(plain));
  EXPECT_TRUE(zeroed(plain_buffer, 7));
  EXPECT_EQ(first.view(), "hunter2");

  SecretText second(std::move(first));
  EXPECT_TRUE(first.empty());  // NOLINT: inspecting the moved-from holder is the point
  EXPECT_EQ(second.view(), "hunter2");

  SecretText third;
  third = std::move(second);
  EXPECT_TRUE(second.empty());  // NOLINT
  EXPECT_EQ(third.view(), "hunter2");
  const char* held = third.view().data();
  third.wipe();
  EXPECT_TRUE(zeroed(held, 7));
}

}  // namespace
}  // namespace tavilund
