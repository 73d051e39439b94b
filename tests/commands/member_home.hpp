// A test member's home: HOME and XDG_CONFIG_HOME of this process point into a
// fresh temporary folder for the test's life, and the process uses the
// private test keyring. Restores the old values afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/keyring.hpp"
#include "support/temp_dir.hpp"

namespace tavilund::testing {

class MemberHome {
 public:
  MemberHome() {
    PrivateKeyring::shared();
    save("HOME", old_home_);
    save("XDG_CONFIG_HOME", old_xdg_);
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_ / ".config").c_str(), 1);
  }
  ~MemberHome() {
    restore("HOME", old_home_);
    restore("XDG_CONFIG_HOME", old_xdg_);
  }
  MemberHome(const MemberHome&) = delete;
  MemberHome& operator=(const MemberHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path config_file() const { return dir_ / ".tavilund" / "config.json"; }

  std::string read_config() const {
    std::ifstream in(config_file(), std::ios::binary);
    std::ostringstream b;
    b << in.rdbuf();
    return b.str();
  }
  void write_config(const std::string& text) const {
    std::filesystem::create_directories(config_file().parent_path());
    std::ofstream(config_file(), std::ios::binary) << text;
  }

 private:
  static void save(const char* name, std::optional<std::string>& out) {
    if (const char* v = std::getenv(name)) out = v;
  }
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  TempDir dir_{"tavilund-member"};
  std::optional<std::string> old_home_;
  std::optional<std::string> old_xdg_;
};

// A bucket name no other test of this process uses (credential entries are
// keyed by bucket name and the test keyring is shared).
inline std::string unique_bucket_name(const char* tag) {
  static int n = 0;
  return std::string("kr-") + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

}  // namespace tavilund::testing
