/*
 * Pins down how UTF-8 text is validated, repaired, decoded, trimmed and cut, with the input bytes
 * written out as hex escapes. Validation and repair run from tables, through the string overload
 * and again through the overload for what to_bytes returns, and both must give the same answer.
 * The two tables share ill-formed inputs such as surrogates and overlong forms, so the error text
 * and the repaired text can be compared for the same bytes.
 */
#include "lib/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavilund::utf8 {
namespace {

const std::string r(kReplacement);

TEST(Utf8, ValidationAndTheStrictDecodersWording) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  };
  // The error names the well-formed start of a broken sequence: in "x\xe2\x80q" two bytes fit
  // before q breaks it, so 2 bytes from index 1. Where the second byte already cannot follow the
  // first, as in \xed\xa0, the length is 1. Input that ends inside a sequence is "incomplete" and
  // gives no length. The NUL case passes its length of 12, since the string would otherwise end at
  // the NUL.
  const Case cases[] = {
      {"", std::nullopt},
      {"plain \xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", std::nullopt},
      {std::string("nul \0 inside", 12), std::nullopt},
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
  for (const auto& c : cases) {
    EXPECT_EQ(error(c.bytes), c.error) << c.bytes;
    EXPECT_EQ(valid(c.bytes), !c.error.has_value()) << c.bytes;
    EXPECT_EQ(valid(to_bytes(c.bytes)), !c.error.has_value()) << c.bytes;
  }
}

TEST(Utf8, LossyRepairReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Literals are split after some escapes because a hex escape swallows all hex digits that
  // follow: "\x9Fe" would be one escape.
  const std::vector<Case> cases = {
      {"plain.txt", "plain.txt"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x80\x94 \xF0\x9F\x98\x80",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"\xE1\x88\xB4", "\xE1\x88\xB4"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},      // cut-off two-byte sequence
      {"\xE2\x80", r},  // cut-off three-byte sequence: one replacement
      {"\xE2\x80x", r + "x"},
      {"\xE1\x88"
       "x",
       r + "x"},                            // maximal prefix, then an ASCII byte
      {"\xED\xA0\x80", r + r + r},          // a surrogate is three invalid bytes
      {"\xC0\xAF", r + r},                  // overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.out) << c.in;
    EXPECT_EQ(lossy(to_bytes(c.in)), c.out) << c.in;
  }
}

TEST(Utf8, DecodesByCodePointAndEncodesBack) {
  const std::string text = "a\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80";
  std::vector<char32_t> points;
  std::string again;
  for (std::size_t i = 0; i < text.size();) {
    const Step step = decode(text, i);
    // A length of 0 would leave i where it is and loop for ever. Here i goes 0, 1, 3, 6 and ends
    // at 10.
    ASSERT_NE(step.length, 0U);
    points.push_back(step.code_point);
    append(again, step.code_point);
    i += step.length;
  }
  EXPECT_EQ(points, (std::vector<char32_t>{U'a', 0xE9, 0x2014, 0x1F600}));
  EXPECT_EQ(again, text);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t\v\f\r\n{} \n"), "{}");
  EXPECT_EQ(trim_white_space("\t a b \u2003"), "a b");
  EXPECT_EQ(trim_white_space(""), "");
  // Two- and three-byte white space goes from both ends, while the plain space between a and b
  // stays.
  EXPECT_EQ(trim_white_space("\xe3\x80\x80\xc2\xa0{a b}\xe2\x80\xa9\xc2\x85"), "{a b}");
  EXPECT_EQ(trim_white_space("\xe2\x80\x8a\xe2\x80\xaf\xe2\x81\x9f\xe1\x9a\x80"), "");
  // A zero-width space (U+200B) is not white space; "é" ends in a byte like U+0085's last.
  EXPECT_EQ(trim_white_space("\xe2\x80\x8bx\xc3\xa9"), "\xe2\x80\x8bx\xc3\xa9");
  // Ill-formed bytes are never white space, not even a lone 0x85.
  EXPECT_EQ(trim_white_space(" \x85 "), "\x85");
}

TEST(Utf8, PrefixesEndAtCharacterBoundaries) {
  // The second é fills bytes 3 and 4, so a limit of 4 falls inside it and the prefix ends at 3; a
  // limit of 5 takes it whole.
  EXPECT_EQ(prefix_length("a\xC3\xA9\xC3\xA9", 4), 3U);
  EXPECT_EQ(prefix_length("a\xC3\xA9\xC3\xA9", 5), 5U);
  EXPECT_EQ(prefix_length("a\xC3\xA9\xC3\xA9", 2), 1U);
  EXPECT_EQ(prefix_length("ab\xFF\xFF", 3), 3U) << "an ill-formed byte is one character";
}

}  // namespace
}  // namespace tavilund::utf8
