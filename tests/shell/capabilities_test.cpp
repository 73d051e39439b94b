/*
 * Checks permission decisions and configuration parsing, both on the shipped config/app.json and
 * on small inline inputs. Capability entries go through resolve_grant, and its result is passed to
 * check_facility_call with a command name, window label and call origin, giving either a facility
 * and command or a refusal text. Other tests cover label patterns, the parsed window and updater
 * settings, and the errors for malformed documents and versions. Tests share no state, but an edit
 * to the shipped file alone can make some of them fail.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sodium.h>

#include "shell/app_config.hpp"
#include "shell/capabilities.hpp"

namespace tavilund {
namespace {

// Paths are relative to TAVILUND_SOURCE_DIR, or to the working directory when it is unset. A file
// that cannot be opened reads as empty text and goes to the parser like any other. A parse error
// is recorded as a test failure, and the caller carries on with a default AppConfig.
AppConfig shipped_config() {
  const char* root = std::getenv("TAVILUND_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/config/app.json");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto config = parse_app_config(text);
  EXPECT_TRUE(config.ok()) << (config.ok() ? "" : config.error());
  return config.ok() ? std::move(config).value() : AppConfig{};
}

TEST(Capabilities, DecisionsOfTheShippedGrant) {
  auto grant = resolve_grant(shipped_config().capabilities);
  ASSERT_TRUE(grant.ok()) << grant.error();
  struct Case {
    const char* name;
    const char* window;
    CallOrigin origin;
    const char* facility;  // nullptr: refused
    const char* command;
  };
  const Case cases[] = {
      {"plugin:dialog|confirm", "main", CallOrigin::OwnPages, "dialog", "confirm"},
      {"plugin:dialog|open", "main", CallOrigin::OwnPages, "dialog", "open"},
      {"plugin:dialog|save", "main", CallOrigin::OwnPages, "dialog", "save"},
      {"plugin:event|listen", "main", CallOrigin::OwnPages, "event", "listen"},
      {"plugin:event|unlisten", "main", CallOrigin::OwnPages, "event", "unlisten"},
      {"plugin:fs|write_text_file", "main", CallOrigin::OwnPages, "fs", "write_text_file"},
      {"plugin:notification|notify", "main", CallOrigin::OwnPages, "notification", "notify"},
      {"plugin:notification|request_permission", "main", CallOrigin::OwnPages, "notification",
       "request_permission"},
      {"plugin:notification|is_permission_granted", "main", CallOrigin::OwnPages, "notification",
       "is_permission_granted"},
      {"plugin:updater|check", "main", CallOrigin::OwnPages, "updater", "check"},
      {"plugin:updater|download_and_install", "main", CallOrigin::OwnPages, "updater",
       "download_and_install"},
      {"plugin:process|restart", "main", CallOrigin::OwnPages, "process", "restart"},
      {"plugin:shell|open", "main", CallOrigin::OwnPages, "shell", "open"},
      {"plugin:local-bucket|status", "main", CallOrigin::OwnPages, "local-bucket", "status"},
      {"plugin:local-bucket|connection", "main", CallOrigin::OwnPages, "local-bucket",
       "connection"},
      // Not used by the page, so not granted.
      {"plugin:fs|remove", "main", CallOrigin::OwnPages, nullptr, nullptr},
      {"plugin:fs|read_file", "main", CallOrigin::OwnPages, nullptr, nullptr},
      {"plugin:window|close", "main", CallOrigin::OwnPages, nullptr, nullptr},
      {"plugin:dialog|message", "main", CallOrigin::OwnPages, nullptr, nullptr},
      {"plugin:process|exit", "main", CallOrigin::OwnPages, nullptr, nullptr},
      // Names that are no facility command, or differ in case or blanks.
      {"plugin:nothing|here", "main", CallOrigin::OwnPages, nullptr, nullptr},
      {"plugin:dialog", "main", CallOrigin::OwnPages, nullptr, nullptr},
      {"plugin:", "main", CallOrigin::OwnPages, nullptr, nullptr},
      {"plugin:Dialog|confirm", "main", CallOrigin::OwnPages, nullptr, nullptr},
      {"plugin:dialog|confirm ", "main", CallOrigin::OwnPages, nullptr, nullptr},
      // Granted commands from another window or from anywhere else.
      {"plugin:dialog|confirm", "settings", CallOrigin::OwnPages, nullptr, nullptr},
      {"plugin:dialog|confirm", "main", CallOrigin::Other, nullptr, nullptr},
      // The local bucket's keys go to the main window's own pages only.
      {"plugin:local-bucket|connection", "settings", CallOrigin::OwnPages, nullptr, nullptr},
      {"plugin:local-bucket|connection", "main-2", CallOrigin::OwnPages, nullptr, nullptr},
      {"plugin:local-bucket|connection", "main", CallOrigin::Other, nullptr, nullptr},
      {"plugin:local-bucket|keys", "main", CallOrigin::OwnPages, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto decision = check_facility_call(*grant, c.name, c.window, c.origin);
    if (c.facility == nullptr) {
      ASSERT_FALSE(decision.ok()) << c.name;
      // Unknown commands, wrong windows and wrong origins all get this one text, so a refusal does
      // not tell which check failed. The name is repeated as given: the case with a trailing blank
      // keeps that blank in the message.
      EXPECT_EQ(decision.error(), std::string("Command ") + c.name + " not allowed by ACL");
    } else {
      ASSERT_TRUE(decision.ok()) << c.name << " " << decision.error();
      EXPECT_EQ(decision->facility, c.facility);
      EXPECT_EQ(decision->command, c.command);
    }
  }
}

TEST(Capabilities, CommandSplitsAtTheFirstBar) {
  auto grant = resolve_grant({{"x", {"main"}, {"plugin:a|b|c"}}});
  ASSERT_TRUE(grant.ok());
  auto d = check_facility_call(*grant, "plugin:a|b|c", "main", CallOrigin::OwnPages);
  ASSERT_TRUE(d.ok());
  // Splitting at the last bar would give "a|b" and "c" instead.
  EXPECT_EQ(d->facility, "a");
  EXPECT_EQ(d->command, "b|c");
}

TEST(Capabilities, ConfigurationEntriesMustBeFacilityCommands) {
  // In order: no "plugin:" prefix, no bar, an empty facility, an empty command. One such entry
  // makes the whole grant fail, and the error has to quote it.
  for (const char* bad : {"dialog|open", "plugin:dialog", "plugin:|open", "plugin:dialog|"}) {
    auto grant = resolve_grant({{"main-capability", {"main"}, {bad}}});
    ASSERT_FALSE(grant.ok()) << bad;
    EXPECT_NE(grant.error().find(bad), std::string::npos);
  }
}

TEST(Capabilities, WindowPatterns) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  // The pattern must cover the whole label. A star takes any run of characters, even none; a
  // question mark takes exactly one. For "a*b*c" against "axxbyyc" the stars take "xx" and "yy";
  // without the last "c" nothing is left for the final literal. In "mn" the question mark uses up
  // the "n", leaving "in" unmatched.
  const Case cases[] = {{"main", "main", true},
                        {"main", "main2", false},
                        {"main", "mai", false},
                        {"*", "anything", true},
                        {"*", "", true},
                        {"ma*", "main", true},
                        {"m?in", "main", true},
                        {"m?in", "mn", false},
                        {"*-view", "a-view", true},
                        {"*-view", "a-vie", false},
                        {"a*b*c", "axxbyyc", true},
                        {"a*b*c", "axxbyy", false}};
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
}

TEST(AppConfig, TheShippedWindowPolicyAndUpdater) {
  const AppConfig c = shipped_config();
  EXPECT_EQ(c.product_name, "Tavilund");
  EXPECT_EQ(c.version, (SemVer{1, 1, 3}));
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tavilund");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1200, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(800, 600));
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.maximized);
  // Compares only the directives ahead of connect-src, so the allowed connection targets can
  // change without touching this test. Directive order counts. If "; connect-src" is not found,
  // the whole policy is compared.
  EXPECT_EQ(c.csp.substr(0, c.csp.find("; connect-src")),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "font-src 'self' data:; img-src 'self' data: blob:");
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(c.updater.endpoints[0].rfind("https://", 0), 0u);
  // The key is the Base64 of a two-line minisign public-key file: a comment
  // line and the key line (never a secret key).
  ASSERT_EQ(c.updater.pubkey.size(), 152u);
  // Four Base64 characters decode to at most three bytes, so 152 characters need no more than 114
  // and this buffer is large enough.
  std::string file(c.updater.pubkey.size(), '\0');
  std::size_t len = 0;
  // With no ignore set and no end pointer, libsodium fails on any character outside the alphabet
  // instead of stopping there, so a result of 0 means the entire text was decoded.
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(),
                              c.updater.pubkey.data(), c.updater.pubkey.size(), nullptr, &len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  file.resize(len);
  EXPECT_EQ(file.rfind("untrusted comment: minisign public key", 0), 0u);
  EXPECT_EQ(file.find("secret"), std::string::npos);
}

TEST(AppConfig, BrokenDocumentsNameTheSetting) {
  struct Case {
    const char* json;
    const char* error_part;
  };
  // The last document lacks `version` too, yet the wrong type of productName is the error
  // expected.
  const Case cases[] = {
      {"7", "configuration: invalid type: integer `7`, expected struct AppConfig"},
      {"{\"productName\": \"T\"}", "configuration: missing field `version`"},
      {"{\"productName\": 1}", "configuration: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = parse_app_config(c.json);
    ASSERT_FALSE(r.ok()) << c.json;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
  // Exactly three numeric parts are accepted; a pre-release suffix, though valid in Semantic
  // Versioning, is refused.
  for (const char* bad : {"1.1", "1.1.3.4", "1.x.3", "", "1.1.3-beta"}) {
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
  }
  EXPECT_EQ(parse_semver("10.0.21").value(), (SemVer{10, 0, 21}));
}

}  // namespace
}  // namespace tavilund
