#include "lib/path_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavilund {
namespace {

TEST(LossyUtf8, KeepsValidTextAndReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"plain.txt", "plain.txt"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x80\x94 \xF0\x9F\x98\x80",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},      // cut-off two-byte sequence
      {"\xE2\x80", r},  // cut-off three-byte sequence: one replacement
      {"\xE2\x80x", r + "x"},
      {"\xED\xA0\x80", r + r + r},          // a surrogate is three invalid bytes
      {"\xC0\xAF", r + r},                  // overlong form
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tavilund
