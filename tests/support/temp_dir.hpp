// TempDir: a uniquely named folder under $TMPDIR (or /tmp), removed with
// everything in it when the TempDir is destroyed.
//
// Thread-safety: a TempDir is owned by one test; path() may be read from any
// thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace tavilund::testing {

class TempDir {
 public:
  // Creates the folder "<TMPDIR>/<prefix>-XXXXXX". Aborts the process with a
  // message when no folder can be made (a broken test machine).
  explicit TempDir(std::string_view prefix = "tavilund-test");
  ~TempDir();  // removes the folder; a failure to remove is logged, not fatal
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Lets go of the folder without removing it (for a forked copy of the test
  // process, whose exit must not remove what the original still uses).
  void forget() { path_.clear(); }
  // path() / name.
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  void remove();
  std::filesystem::path path_;  // empty once moved from
};

}  // namespace tavilund::testing
