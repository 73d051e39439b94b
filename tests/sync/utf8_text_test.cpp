/*
 * Runs utf8_error over a table of byte strings and compares the result with the exact message
 * expected, or with nullopt where the bytes are well formed.
 */
#include "sync/utf8_text.hpp"

#include <gtest/gtest.h>

namespace tavilund {
namespace {

TEST(Utf8Error, NamesTheBrokenSequenceTheWayTheDecoderDoes) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  };
  // The byte count covers the good start of a broken sequence: in x, e2, 80, q the sequence begins
  // at index 1 and q breaks it, so 2 bytes are reported. The same e2, 80 at the end of the text is
  // incomplete instead.
  const Case cases[] = {
      {"", std::nullopt},
      {"plain \xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", std::nullopt},
      {"ab\xff", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xc0\xaf", "invalid utf-8 sequence of 1 bytes from index 0"},          // overlong
      {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // surrogate
      {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // > U+10FFFF
      {"x\xe2\x80q", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xf0\x9f\x98q", "invalid utf-8 sequence of 3 bytes from index 0"},
      {"ok\xe2\x80", "incomplete utf-8 byte sequence from index 2"},
      {"\xf0", "incomplete utf-8 byte sequence from index 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error(c.bytes), c.error) << c.bytes;
}

}  // namespace
}  // namespace tavilund
