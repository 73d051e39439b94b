#include "maintenance/backup_paths.hpp"

#include <gtest/gtest.h>

namespace tavilund {
namespace {

struct TargetCase {
  std::string folder;
  std::string name;
  std::optional<std::vector<std::string>> folders;  // none: refused
  std::string rejected = "";                        // the value the refusal names
};

TEST(BackupTarget, SafeEntriesMapToNestedFoldersAndUnsafeOnesNameTheRejectedValue) {
  using V = std::vector<std::string>;
  const std::string nul_name("a\0b", 3);
  const std::string nul_folder("docs\0x", 6);
  const TargetCase cases[] = {
      {"", "plan.txt", V{}},
      {"docs", "plan.txt", V{"docs"}},
      {"docs/2025", "plan.txt", V{"docs", "2025"}},
      {"docs\\2025", "plan.txt", V{"docs", "2025"}},
      {"docs//2025/", "plan.txt", V{"docs", "2025"}},
      {"..docs/...", "..plan", std::nullopt, "..plan"},
      {"..docs/...", "plan", V{"..docs", "..."}},
      {"", ".", std::nullopt, "."},
      {"", "..", std::nullopt, ".."},
      {"", "a/b", std::nullopt, "a/b"},
      {"", "a\\b", std::nullopt, "a\\b"},
      {"", nul_name, std::nullopt, nul_name},
      {"", "C:", std::nullopt, "C:"},
      {"", "c:plan.txt", std::nullopt, "c:plan.txt"},
      {"docs", "   ", std::nullopt, "   "},
      {"..", "plan.txt", std::nullopt, ".."},
      {"docs/../..", "plan.txt", std::nullopt, "docs/../.."},
      {"docs\\..\\x", "plan.txt", std::nullopt, "docs\\..\\x"},
      {"docs/./x", "plan.txt", std::nullopt, "docs/./x"},
      {"/etc", "plan.txt", std::nullopt, "/etc"},
      {"\\\\server\\share", "plan.txt", std::nullopt, "\\\\server\\share"},
      {"C:\\Users", "plan.txt", std::nullopt, "C:\\Users"},
      {nul_folder, "plan.txt", std::nullopt, nul_folder},
  };
  for (const auto& c : cases) {
    auto t = backup_target(c.folder, c.name);
    if (c.folders) {
      ASSERT_TRUE(t.ok()) << c.folder << " | " << c.name;
      EXPECT_EQ(t->folders, *c.folders) << c.folder;
      EXPECT_EQ(t->name, c.name);
    } else {
      ASSERT_FALSE(t.ok()) << c.folder << " | " << c.name;
      EXPECT_EQ(t.error(), c.rejected);
    }
  }
}

TEST(BackupRename, TheIdentifierGoesBeforeTheLastExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", "report (0123456789ab).pdf"},
      {"archive.tar.gz", "archive.tar (0123456789ab).gz"},
      {"README", "README (0123456789ab)"},
      {".bashrc", ".bashrc (0123456789ab)"},
      {"manifest.json", "manifest (0123456789ab).json"},
  };
  for (const auto& [name, renamed] : cases) {
    EXPECT_EQ(renamed_for_backup(name, "0123456789ab"), renamed);
  }
}

std::optional<std::string> name_of(const std::optional<BackupTarget>& placed) {
  if (!placed) return std::nullopt;
  return placed->name;
}

TEST(BackupPathPlan, KeepsTheBackupsOwnFilesAndEarlierCopiesFromBeingReplaced) {
  BackupPathPlan plan;
  const BackupTarget root_manifest{{}, "manifest.json"};
  const BackupTarget history{{}, "a1b2c3d4e5f6.history.jsonl"};
  const BackupTarget plan_txt{{"docs"}, "plan.txt"};
  EXPECT_EQ(name_of(plan.claim(root_manifest, "0123456789ab")), "manifest (0123456789ab).json");
  EXPECT_EQ(name_of(plan.claim(history, "0123456789ab")),
            "a1b2c3d4e5f6.history (0123456789ab).jsonl");
  EXPECT_EQ(name_of(plan.claim(plan_txt, "111111111111")), "plan.txt");
  EXPECT_EQ(name_of(plan.claim(plan_txt, "222222222222")), "plan (222222222222).txt");
  // The same names elsewhere are free: only the top level holds the
  // backup's own files, and each folder has its own names.
  EXPECT_EQ(name_of(plan.claim(BackupTarget{{"docs"}, "manifest.json"}, "333333333333")),
            "manifest.json");
  EXPECT_EQ(name_of(plan.claim(BackupTarget{{"other"}, "plan.txt"}, "444444444444")), "plan.txt");
  EXPECT_EQ(name_of(plan.claim(BackupTarget{{}, "plan.txt"}, "555555555555")), "plan.txt");
  // A history-like name that no identifier can have is an ordinary name.
  EXPECT_EQ(name_of(plan.claim(BackupTarget{{}, "A1B2C3D4E5F6.history.jsonl"}, "666666666666")),
            "A1B2C3D4E5F6.history.jsonl");
  // A name taken both plainly and renamed has no free name left.
  EXPECT_EQ(name_of(plan.claim(BackupTarget{{"docs"}, "plan (222222222222).txt"}, "777777777777")),
            "plan (222222222222) (777777777777).txt");
  EXPECT_EQ(name_of(plan.claim(plan_txt, "222222222222")), std::nullopt);
}

TEST(BackupPathPlan, KeepsFileNamesFolderNamesAndRecordNamesApart) {
  using V = std::vector<std::string>;
  struct Entry {
    BackupTarget target;
    std::string id;
    BackupTarget placed;
  };
  // Files first, so that the folders reserved beforehand are what keeps them
  // from taking a folder's path.
  const Entry entries[] = {
      {{{}, "docs"}, "111111111111", {{}, "docs (111111111111)"}},
      {{{"docs"}, "docs"}, "222222222222", {{"docs"}, "docs (222222222222)"}},
      {{{"docs", "docs"}, "a.txt"}, "333333333333", {{"docs", "docs"}, "a.txt"}},
      {{{"manifest.json"}, "m.txt"}, "444444444444", {{"manifest (444444444444).json"}, "m.txt"}},
      {{{"555555555555.history.jsonl", "x"}, "h.txt"},
       "555555555555",
       {{"555555555555.history (555555555555).jsonl", "x"}, "h.txt"}},
      // Below the top level the records' names are ordinary folder names.
      {{{"docs", "manifest.json"}, "n.txt"}, "666666666666", {{"docs", "manifest.json"}, "n.txt"}},
      // A file named like a folder made for a record-named one.
      {{{}, "manifest (444444444444).json"},
       "777777777777",
       {{}, "manifest (444444444444) (777777777777).json"}},
  };
  BackupPathPlan plan;
  for (const auto& e : entries) plan.reserve_folders(e.target, e.id);
  for (const auto& e : entries) {
    EXPECT_EQ(plan.claim(e.target, e.id), std::optional<BackupTarget>(e.placed))
        << e.target.name << " " << e.id;
  }
  EXPECT_EQ(plan.claim(BackupTarget{V{"docs"}, "b.txt"}, "888888888888"),
            std::optional<BackupTarget>(BackupTarget{V{"docs"}, "b.txt"}));
}

TEST(BackupDebugList, QuotesEachNameAndEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a.txt"}), "[\"a.txt\"]");
  EXPECT_EQ(debug_list({"say \"hi\"", "c:\\x", "l1\nl2\t\x01", "caf\xC3\xA9"}),
            "[\"say \\\"hi\\\"\", \"c:\\\\x\", \"l1\\nl2\\t\\u{1}\", \"caf\xC3\xA9\"]");
}

}  // namespace
}  // namespace tavilund
