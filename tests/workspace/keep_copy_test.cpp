// keep_copy_beside on real files: the kept copy's name, also for names near
// the file system's 255-byte limit.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/lock_test_util.hpp"
#include "lib/utf8.hpp"
#include "support/temp_dir.hpp"
#include "workspace/working_copy.hpp"

namespace tavilund {
namespace {

namespace fs = std::filesystem;

// `n` bytes of two-byte characters ("é"), then one "x" when `n` is odd.
std::string wide(std::size_t n) {
  std::string out;
  while (out.size() + 2 <= n) out += "\u00e9";
  if (out.size() < n) out += "x";
  return out;
}

TEST(KeepCopyBeside, TheKeptNameFitsTheNameLimitAndKeepsItsTagAndExtension) {
  struct Case {
    std::string what;
    std::string name;
    std::string first;   // the kept name of the first keep
    std::string second;  // the kept name of a second keep of the same name
  };
  const std::string stem246 = "x" + wide(241);  // 242 bytes: + ".txt" = 246
  const std::string long_ext = "a." + std::string(252, 'e');
  const Case cases[] = {
      {"a short name", "plan.txt", "plan (my edits).txt", "plan (my edits 2).txt"},
      // 242 + 11 + 4 = 257 bytes: 240 are left for the stem, and its 240th
      // byte would split an "é", so it keeps 239 (and 237 beside " (my edits 2)").
      {"a 246-byte name", stem246 + ".txt", stem246.substr(0, 239) + " (my edits).txt",
       stem246.substr(0, 237) + " (my edits 2).txt"},
      {"a name without an extension", std::string(250, 'n'), std::string(244, 'n') + " (my edits)",
       std::string(242, 'n') + " (my edits 2)"},
      // The extension alone leaves no room: the whole name is cut before the tag.
      {"an extension of 253 bytes", long_ext, long_ext.substr(0, 244) + " (my edits)",
       long_ext.substr(0, 242) + " (my edits 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.name.size(), 255u);
    testing::TempDir dir("keep-copy");
    for (const std::string& expected : {c.first, c.second}) {
      const fs::path copy = dir / c.name;
      testing::write_local(copy, "edits of " + expected);
      auto kept = keep_copy_beside(copy);
      ASSERT_TRUE(kept.ok()) << display(kept.error());
      EXPECT_EQ(kept->filename().string(), expected);
      EXPECT_LE(kept->filename().string().size(), 255u);
      EXPECT_TRUE(utf8::valid(kept->filename().string()));
      EXPECT_FALSE(fs::exists(copy));
      EXPECT_EQ(testing::read_local(*kept), "edits of " + expected);
    }
  }
}

}  // namespace
}  // namespace tavilund
