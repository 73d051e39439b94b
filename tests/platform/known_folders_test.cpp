/*
 * Checks which folders are resolved from HOME and the XDG variables, and what is used when a
 * variable is missing or unusable. Each test changes the real process environment through a scoped
 * guard, so the old values are back before the next test runs.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tavilund {
namespace {

// Sets (or, with nullopt, unsets) one environment variable for a test and
// restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may not survive
    // setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // An empty old_ means the variable did not exist, so it is removed again rather than left set
    // to an empty text.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(KnownFolders, TheProfileFolderIsHomeWhenItIsSet) {
  ScopedEnv home("HOME", "/tmp/some-member");
  EXPECT_EQ(profile_folder(), std::filesystem::path("/tmp/some-member"));
}

TEST(KnownFolders, AnEmptyOrMissingHomeFallsBackToThePasswdEntry) {
  for (auto value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    ScopedEnv home("HOME", value);
    auto folder = profile_folder();
    // The passwd folder depends on the account running the test, so only its presence is checked.
    ASSERT_TRUE(folder.has_value());
    EXPECT_FALSE(folder->empty());
  }
}

TEST(KnownFolders, XdgFoldersFollowTheirVariableOnlyWhenAbsolute) {
  struct Folder {
    const char* variable;
    std::optional<std::filesystem::path> (*resolve)();
    const char* fallback;
  };
  const Folder folders[] = {{"XDG_CONFIG_HOME", roaming_app_data_folder, "/tmp/member-a/.config"},
                            {"XDG_DATA_HOME", user_data_folder, "/tmp/member-a/.local/share"}};
  struct Case {
    std::optional<std::string> xdg;
    const char* expected;  // nullptr: the folder's fallback
  };
  const Case cases[] = {
      {"/tmp/xdg-folder", "/tmp/xdg-folder"},
      {"relative/folder", nullptr},
      {"", nullptr},
      {std::nullopt, nullptr},
  };
  // A fixed HOME makes the fallbacks predictable: XDG_DATA_HOME set to "relative/folder" must give
  // /tmp/member-a/.local/share.
  ScopedEnv home("HOME", "/tmp/member-a");
  for (const auto& f : folders) {
    for (const auto& c : cases) {
      ScopedEnv xdg(f.variable, c.xdg);
      EXPECT_EQ(f.resolve(), std::filesystem::path(c.expected ? c.expected : f.fallback))
          << f.variable << "=" << c.xdg.value_or("(unset)");
    }
  }
}

}  // namespace
}  // namespace tavilund
