/*
 * Runs is_valid_file_id over one list of strings it must accept and one it must refuse, naming the
 * offending string on failure.
 */
#include "lib/file_id.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavilund {
namespace {

TEST(IsValidFileId, AcceptsExactlyTwelveLowerCaseHexDigits) {
  const std::vector<std::string> valid = {"a41de667c155", "000000000000", "0123456789ab",
                                          "cdefcdefcdef"};
  for (const auto& id : valid) EXPECT_TRUE(is_valid_file_id(id)) << id;

  // Apart from the empty, 11 and 13 character entries, each is exactly 12 bytes long, so a length
  // check alone cannot refuse it. The explicit length keeps the NUL inside the string.
  const std::vector<std::string> invalid = {
      "",
      "a41de667c15",                     // 11
      "a41de667c1555",                   // 13
      "A41DE667C155",                    // upper case
      "a41de667c15g",                    // not hex
      "../../etc/pa",                    // path characters
      "a41de667c15 ",                    // trailing space
      "a41de667c15/",                    // separator
      std::string("a41de667c15\0", 12),  // NUL
      "a41de667c15\xc3",                 // non-ASCII byte
  };
  for (const auto& id : invalid) EXPECT_FALSE(is_valid_file_id(id)) << id;
}

}  // namespace
}  // namespace tavilund
