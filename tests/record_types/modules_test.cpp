/*
 * Compares the generated TypeScript record modules with the copies kept in the source tree, then
 * looks for selected declarations in the generated text. A change to the record descriptions makes
 * the first test fail until the copies are regenerated with the commands in its messages.
 */
#include "record_types/modules.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tavilund::record_types {
namespace {

namespace fs = std::filesystem;

std::string checked_in(const fs::path& relative) {
  const char* src = std::getenv("TAVILUND_SOURCE_DIR");
  // An empty variable counts as unset. The fallback climbs three levels from this source file:
  // record_types, tests, then the root. A file that cannot be opened reads as empty text and so is
  // reported as stale.
  const fs::path root = src != nullptr && *src != '\0'
                            ? fs::path(src)
                            : fs::path(__FILE__).parent_path().parent_path().parent_path();
  std::ifstream in(root / relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PageRecords, TheCheckedInModulesAreWhatTheRecordDescriptionsWrite) {
  const fs::path lib = fs::path("ui") / "src" / "lib";
  EXPECT_EQ(checked_in(lib / "records.ts"), page_records_module())
      << "ui/src/lib/records.ts is stale: run build/tavilund-record-types ui/src/lib/records.ts";
  EXPECT_EQ(checked_in(lib / "shell" / "records.ts"), shell_records_module())
      << "ui/src/lib/shell/records.ts is stale: run build/tavilund-record-types --shell "
         "ui/src/lib/shell/records.ts";
}

TEST(PageRecords, DeclareEachRecordOnceWithItsMembers) {
  const std::string module = page_records_module();
  struct Case {
    const char* declaration;
  };
  // The fragments are matched verbatim, including indentation and line breaks, so a change of
  // layout fails as well.
  const Case cases[] = {
      {"export interface CheckoutResult {\n  path: string;\n  kept_copy?: string | null;\n}\n"},
      {"export interface BackupResult {\n  saved: string[];\n  skipped: BackupSkippedFile[];\n}\n"},
      {"  | { kind: \"skipped_duplicate\"; file_id: string; name: string; existing_name: string "
       "}\n"},
      {"  lock_type?: \"timed\" | \"indefinite\" | null;\n"},
      {"  workspace_dir?: string | null;\n"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(module.find(c.declaration), std::string::npos) << c.declaration;
  }
  // (A text value "unknown" is no such type.)
  EXPECT_EQ(module.find(": unknown"), std::string::npos) << "every field's codec names its type";
  // Catches the type inside a union; a quoted "unknown" does not match, because its quote follows
  // the space.
  EXPECT_EQ(module.find("| unknown"), std::string::npos) << "every field's codec names its type";
}

}  // namespace
}  // namespace tavilund::record_types
