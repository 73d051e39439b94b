/*
 * Makes a temporary folder with mkdtemp and removes it through remove(), which the destructor and
 * move assignment share. An empty path_ means that no folder is owned.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>  // mkdtemp

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "lib/log.hpp"

namespace tavilund::testing {

TempDir::TempDir(std::string_view prefix) {
  const char* env = std::getenv("TMPDIR");
  std::string base = env != nullptr && *env != '\0' ? env : "/tmp";
  std::string pattern = base + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    log_line("test support: cannot create a temporary folder under " + base);
    std::abort();
  }
  path_ = std::filesystem::path(buf.data());
}

TempDir::~TempDir() { remove(); }

// A moved-from path has an unspecified value; clearing it keeps two objects from removing one
// folder.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void TempDir::remove() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload reports failure without throwing, as a destructor needs.
  std::filesystem::remove_all(path_, ec);
  if (ec) log_line("test support: cannot remove temporary folder " + path_.string());
  path_.clear();
}

}  // namespace tavilund::testing
