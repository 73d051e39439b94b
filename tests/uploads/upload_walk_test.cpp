// The walks of folder and batch uploads: order and skip rules over a fixed
// listing, failures, and one walk of a real folder.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/upload_test_util.hpp"
#include "support/temp_dir.hpp"
#include "uploads/batch_walk.hpp"

namespace tavilund {
namespace {

using Kind = DirEntry::Kind;
namespace fs = std::filesystem;

// A file system given as folder -> its listing, in listing order.
struct FixedTree {
  // Keyed by the full path as text. A folder without a key counts as one that does not exist.
  std::map<std::string, DirListing> folders;

  // Replaces the whole listing of the folder, its error included, so a test that wants a failing
  // folder sets the error after this call.
  void add(const std::string& folder, std::vector<std::pair<std::string, Kind>> entries) {
    DirListing l;
    for (auto& [name, kind] : entries) l.entries.push_back(DirEntry{name, kind, std::nullopt});
    folders[folder] = std::move(l);
  }
  // The lister holds a pointer to this tree, so the tree must outlive it. Listings are looked up
  // at each call, and changes made to the tree in between are seen.
  DirLister lister() const {
    return [this](const fs::path& folder) {
      auto it = folders.find(folder.string());
      if (it != folders.end()) return it->second;
      DirListing missing;
      missing.error = IoError::from_errno(ENOENT);
      return missing;
    };
  }
};

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

// The order of the entries matters, since the walk keeps it for files and turns it round for
// sub-folders. The names come in pairs that differ only in case, such as Thumbs.db and thumbs.db,
// to pin which spelling is skipped.
FixedTree example_tree() {
  FixedTree t;
  t.add("/A", {{"a1", Kind::Other},
               {"a2", Kind::Other},
               {"B", Kind::Directory},
               {"C", Kind::Directory},
               {".git", Kind::Directory},
               {".env", Kind::Other},
               {"Thumbs.db", Kind::Other},
               {"desktop.ini", Kind::Other},
               {"thumbs.db", Kind::Other},
               {"Desktop.ini", Kind::Other},
               {"link-to-dir", Kind::Symlink},
               {"link-to-file", Kind::Symlink}});
  t.add("/A/C", {{"c1", Kind::Other}, {"D", Kind::Directory}});
  t.add("/A/C/D", {{"d1", Kind::Other}});
  t.add("/A/B", {{"b1", Kind::Other}});
  t.add("/A/.git", {{"HEAD", Kind::Other}});
  return t;
}

// The order is that of a stack of folders still to visit: /A puts B and then C on it, C comes off
// first and adds D, and D is done before B. The names .git, .env, Thumbs.db, desktop.ini and both
// links are skipped, while thumbs.db and Desktop.ini pass because the match is exact in case.
TEST(UploadWalk, FolderFilesComeBeforeSubFoldersAndSiblingsInReverse) {
  const FixedTree t = example_tree();
  auto all = walk_upload_folder("/A", true, t.lister());
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(texts(*all),
            (std::vector<std::string>{"/A/a1", "/A/a2", "/A/thumbs.db", "/A/Desktop.ini", "/A/C/c1",
                                      "/A/C/D/d1", "/A/B/b1"}));
  auto flat = walk_upload_folder("/A", false, t.lister());
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(texts(*flat),
            (std::vector<std::string>{"/A/a1", "/A/a2", "/A/thumbs.db", "/A/Desktop.ini"}));
}

TEST(UploadWalk, AFolderWalkFailsWholeOnAnyUnreadableFolderOrEntry) {
  FixedTree t = example_tree();
  // Six files have been found by the time B is reached, and B itself still lists b1. The walk must
  // give the error and none of these paths.
  t.folders["/A/B"].error = IoError::from_errno(EACCES);  // the last folder walked
  auto r = walk_upload_folder("/A", true, t.lister());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(display(r.error()), "Permission denied (os error 13)");

  FixedTree u = example_tree();
  // Here the folder lists well and a single entry could not be examined. The error that entry
  // carries becomes the error of the whole walk.
  u.folders["/A/C"].entries.push_back(DirEntry{"odd", Kind::Unreadable, IoError::from_errno(EIO)});
  auto s = walk_upload_folder("/A", true, u.lister());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(display(s.error()), "Input/output error (os error 5)");
}

TEST(UploadWalk, ABatchWalkReportsAFolderItCouldNotListAndGoesOn) {
  testing::TempDir dir("upload-walk");
  const fs::path given = dir / "A";
  fs::create_directories(given);
  const fs::path file = testing::write_source(dir / "loose.txt", "x");

  FixedTree t;
  t.add(given.string(), {{"a1", Kind::Other}, {"B", Kind::Directory}, {"C", Kind::Directory}});
  t.add((given / "C").string(), {{"c1", Kind::Other}});
  // B stops part-way: what it listed before the failure is kept.
  t.add((given / "B").string(), {{"b1", Kind::Other}});
  // Set after add, which would have replaced the listing together with this error.
  t.folders[(given / "B").string()].error = IoError::from_errno(EIO);

  // The given paths are real ones on disk, while the listings come from the tree. The results keep
  // the order in which the paths were given, and a missing path is passed on as a file instead of
  // being reported here.
  const CollectedPaths got = collect_batch_paths({given, dir / "missing.txt", file}, t.lister());
  EXPECT_EQ(texts(got.files),
            (std::vector<std::string>{(given / "a1").string(), (given / "C" / "c1").string(),
                                      (given / "B" / "b1").string(), (dir / "missing.txt").string(),
                                      file.string()}));
  // Only B is reported, by its folder name and not its full path, although b1 from the same folder
  // is among the files.
  ASSERT_EQ(got.unlisted.size(), 1u);
  EXPECT_EQ(got.unlisted[0], BatchEntryOutcome::failed(
                                 "B", unreadable_source_reason("Input/output error (os error 5)")));
}

TEST(UploadWalk, ARealFolderIsWalkedWithLinksInsideItIgnored) {
  testing::TempDir dir("upload-walk");
  const fs::path root = dir / ".chosen";  // walked although its name begins with "."
  testing::write_source(root / "a.txt", "a");
  testing::write_source(root / "sub" / "deep" / "b.txt", "b");
  testing::write_source(root / ".git" / "config", "c");
  testing::write_source(dir / "outside" / "o.txt", "o");
  fs::create_directory_symlink(dir / "outside", root / "dir-link");
  fs::create_symlink(root / "a.txt", root / "file-link");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);  // collected; its task refuses it

  // Without a lister argument the walk reads the real file system.
  auto got = walk_upload_folder(root, true);
  ASSERT_TRUE(got.ok()) << display(got.error());
  auto names = texts(*got);
  // A real folder is listed in no fixed order, so the paths are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{(root / "a.txt").string(), (root / "pipe").string(),
                                             (root / "sub" / "deep" / "b.txt").string()}));

  // A link given directly is followed.
  const CollectedPaths via_link = collect_batch_paths({root / "dir-link"});
  // The collected path goes through the link's own name and is not resolved to the folder outside.
  EXPECT_EQ(texts(via_link.files),
            std::vector<std::string>{(root / "dir-link" / "o.txt").string()});

  auto not_a_folder = walk_upload_folder(root / "a.txt", true);
  ASSERT_FALSE(not_a_folder.ok());
  EXPECT_EQ(display(not_a_folder.error()), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace tavilund
