// The paths the page may write text files to: exactly the paths the member
// chose in a save picker during this run. Open and folder picks add nothing,
// and the grant is never kept across runs.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace tavilund {

class SaveGrant {
 public:
  // `path` as the save picker returned it.
  void allow(std::string path);
  // Exact comparison: no normalisation, so "a/../b" is not "b".
  bool allows(std::string_view path) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> paths_;
};

}  // namespace tavilund
