/*
 * Remembers granted paths in a mutex-guarded set; allowing a path twice changes nothing.
 */
#include "shell/save_grant.hpp"

namespace tavilund {

void SaveGrant::allow(std::string path) {
  std::lock_guard lock(mu_);
  paths_.insert(std::move(path));
}

bool SaveGrant::allows(std::string_view path) const {
  std::lock_guard lock(mu_);
  return paths_.find(path) != paths_.end();
}

}  // namespace tavilund
