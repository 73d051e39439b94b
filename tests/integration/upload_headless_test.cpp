// The upload commands end to end: a tavilund-headless process with its own
// HOME and keyring on a moto bucket, driven line by line; the events it
// prints between the answers are kept and checked.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "integration/headless_host.hpp"
#include "support/keyring.hpp"
#include "support/moto.hpp"
#include "support/temp_dir.hpp"

namespace tavilund {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using testing::HeadlessHost;
using testing::kNotConnected;

void write_file(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << body;
}

TEST(UploadHeadless, UploadsThroughTheDispatcherWithTheirEventsAndTexts) {
  auto& moto = testing::MotoServer::shared();
  auto keyring = testing::PrivateKeyring::start();
  ASSERT_TRUE(keyring.ok()) << keyring.error();
  testing::TempDir home("upload-home");
  testing::TempDir src("upload-src");
  HeadlessHost ana(home.path(), keyring.value()->bus_address());

  // Before connecting every upload command answers the not-connected text.
  EXPECT_EQ(ana.error("upload_file", {{"filePath", (src / "x").string()}}), kNotConnected);
  EXPECT_EQ(ana.error("upload_files_batch", {{"filePaths", json::array()}}), kNotConnected);
  EXPECT_EQ(ana.error("upload_folder", {{"folderPath", src.path().string()}}), kNotConnected);
  EXPECT_EQ(ana.error("cancel_upload"), kNotConnected);
  EXPECT_EQ(ana.error("upload_file", json::object()),
            "invalid args `filePath` for command `upload_file`: command upload_file missing "
            "required key filePath");

  json params = {{"endpoint", moto.endpoint()},
                 {"bucket", moto.create_bucket()},
                 {"access_key", moto.admin().access_key},
                 {"secret_key", moto.admin().secret_key},
                 {"region", moto.region()},
                 {"passphrase", "team passphrase"},
                 {"display_name", "Ana"},
                 {"default_lock_type", "timed"},
                 {"default_ttl_hours", 2}};
  ASSERT_EQ(ana.ok("setup_bucket", {{"params", params}}), json({{"write_checks", "kept"}}));
  EXPECT_EQ(ana.ok("cancel_upload"), json(nullptr));  // no batch yet: nothing to do

  write_file(src / "single.txt", "one");
  const json single = ana.ok("upload_file", {{"filePath", (src / "single.txt").string()}});
  ASSERT_TRUE(single.is_string());
  EXPECT_EQ(
      ana.ok("upload_file", {{"filePath", (src / "single.txt").string()}, {"folder", nullptr}}),
      single);
  EXPECT_TRUE(ana.take_events().empty());  // a single upload sends no event

  // A folder with a hidden file, a skipped folder, and a name used twice.
  const fs::path project = src / "project";
  write_file(project / "report.pdf", "top");
  write_file(project / ".env", "secret");
  write_file(project / ".git" / "HEAD", "ref");
  write_file(project / "old" / "report.pdf", "older");
  const json added =
      ana.ok("upload_folder", {{"folderPath", project.string()}, {"targetFolder", "docs"}});
  ASSERT_TRUE(added.is_array());
  ASSERT_EQ(added.size(), 1u);

  const auto events = ana.take_events();
  std::vector<std::string> lines;
  for (const auto& e : events) lines.push_back(e.dump());
  // The second report.pdf is refused before anything is read: the first in
  // walk order (the chosen folder's own file) keeps the name.
  ASSERT_EQ(events.size(), 4u) << ::testing::PrintToString(lines);
  const json want[] = {
      {{"event", "upload_batch_outcome"},
       {"payload", {{"kind", "skipped_name_conflict"}, {"name", "report.pdf"}}}},
      {{"event", "upload_progress"},
       {"payload",
        {{"completed", 0}, {"total", 1}, {"current_file", ""}, {"skipped", 1}, {"failed", 0}}}},
      {{"event", "upload_progress"},
       {"payload",
        {{"completed", 1},
         {"total", 1},
         {"current_file", "report.pdf"},
         {"skipped", 1},
         {"failed", 0}}}},
      {{"event", "upload_batch_outcome"},
       {"payload",
        {{"kind", "uploaded"}, {"file_id", added[0]}, {"name", "report.pdf"}, {"size", 3}}}},
  };
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(events[i], want[i]) << i;

  const json files = ana.ok("list_files");
  ASSERT_TRUE(files.is_array());
  EXPECT_EQ(files.size(), 2u);

  // Chosen files: a folder is expanded, a missing path fails on its own.
  write_file(src / "drop" / "a.txt", "a");
  write_file(src / "drop" / "Thumbs.db", "t");
  const json batch = ana.ok(
      "upload_files_batch",
      {{"filePaths", {(src / "drop").string(), (src / "nope.txt").string()}}, {"folder", "in"}});
  EXPECT_EQ(batch.size(), 1u);
  json failed;
  for (const auto& e : ana.take_events()) {
    if (e["event"] == "upload_batch_outcome" && e["payload"]["kind"] == "failed")
      failed = e["payload"];
  }
  EXPECT_EQ(
      failed,
      (json{{"kind", "failed"},
            {"name", "nope.txt"},
            {"reason", "could not read source file: No such file or directory (os error 2)"}}));
  EXPECT_EQ(ana.ok("cancel_upload"), json(nullptr));  // after the batch: harmless

  EXPECT_EQ(ana.error("upload_folder", {{"folderPath", (src / "single.txt").string()}}),
            "IO error: Not a directory (os error 20)");
}

}  // namespace
}  // namespace tavilund
