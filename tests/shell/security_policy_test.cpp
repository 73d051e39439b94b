/*
 * Checks how the content security policy of the window's pages is put together. Script files and
 * inline scripts among the assets are hashed, the hashes of the files are added to the script-src
 * of the configured policy, and build_app_context adds the crash report host when asked to.
 * Expected values are built with the same hash function, whose form is first pinned to a known
 * digest.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/app_context.hpp"
#include "shell/script_hashes.hpp"
#include "shell/security_policy.hpp"

namespace tavilund {
namespace {

// Paths are taken from TAVILUND_SOURCE_DIR, or from the current folder when it is not set. A file
// that cannot be opened gives an empty string, not an error.
std::string read_source_file(const std::string& relative) {
  const char* root = std::getenv("TAVILUND_SOURCE_DIR");
  std::ifstream in(std::string(root != nullptr ? root : ".") + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string hash_of(const std::string& s) { return script_hash_source(to_bytes(s)); }

TEST(ScriptHashes, KnownDigestInPolicySourceForm) {
  // SHA-256 of the empty input, Base64 with padding.
  EXPECT_EQ(hash_of(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // A SHA-256 digest has 32 bytes, which take 44 Base64 characters with padding. The prefix
  // "sha256-" adds 7 and the quotes 2, which makes 53.
  EXPECT_EQ(hash_of("console.log(1)").size(), 53u);
}

TEST(ScriptHashes, ConfiguredPolicyCompletedWithTheThreeScriptHashesInFileNameOrder) {
  // The three scripts have different texts, so each has its own hash and two hashes in the wrong
  // order would show in the policy.
  const std::string main_js = "import './vendor-shell-cccc3333.js';";
  const std::string crash_js = "export const crash = 1;";
  const std::string shell_js = "export const shell = 1;";
  // Listed out of order, as a folder listing may give them.
  const auto hashes = collect_script_hashes({
      {"/assets/vendor-shell-cccc3333.js", shell_js},
      {"/index.html", "<!doctype html><script type=module src=/assets/index-aaaa1111.js></script>"},
      {"/assets/index-dddd4444.css", "body{}"},
      {"/assets/index-aaaa1111.js", main_js},
      {"/assets/index-aaaa1111.js.map", "{}"},
      {"/assets/vendor-crash-bbbb2222.js", crash_js},
  });
  // Only the three .js files count: the page, the stylesheet and the source map add nothing here.
  ASSERT_EQ(hashes.global.size(), 3u);
  // A page without inline scripts still has an entry, with an empty list. This assertion also
  // keeps at() below from throwing.
  ASSERT_EQ(hashes.page_inline.count("/index.html"), 1u);
  EXPECT_TRUE(hashes.page_inline.at("/index.html").empty());

  auto config = parse_app_config(read_source_file("config/app.json"));
  ASSERT_TRUE(config.ok()) << config.error();
  // The hashes follow 'self' in the order index, vendor-crash, vendor-shell, although vendor-shell
  // was listed first. The other directives must stay as config/app.json has them.
  EXPECT_EQ(complete_policy(config->csp, hashes.global),
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' " +
                hash_of(main_js) + " " + hash_of(crash_js) + " " + hash_of(shell_js) +
                "; font-src 'self' data:; img-src 'self' data: blob:; "
                "connect-src https://api.pwnedpasswords.com");
}

TEST(ScriptHashes, InlineScriptsOfAPageAreHashedExternalOnesAreNot) {
  const std::string html =
      "<html><head><SCRIPT>window.a = 1;</SCRIPT>"
      "<script type=\"module\" src=\"/assets/x.js\"></script><script></script>"
      "<script type='text/javascript'>b()</script></head></html>";
  // Four script elements give two texts, in page order. The tag is matched in capitals too, while
  // the element with a src and the empty one are left out.
  EXPECT_EQ(inline_scripts(html), (std::vector<std::string>{"window.a = 1;", "b()"}));
  const auto hashes = collect_script_hashes({{"/index.html", html}});
  // Hashes of inline scripts are kept under their own page and do not enter the global list.
  EXPECT_TRUE(hashes.global.empty());
  EXPECT_EQ(hashes.page_inline.at("/index.html"),
            (std::vector<std::string>{hash_of("window.a = 1;"), hash_of("b()")}));
}

TEST(SecurityPolicy, AddsSourcesToOneDirectiveOnly) {
  const std::vector<std::string> two = {"'sha256-X'", "'sha256-Y'"};
  const std::vector<std::string> none;
  struct Case {
    const char* policy;
    const char* directive;
    const std::vector<std::string>* sources;
    const char* expected;
  };
  // A directive the policy lacks is appended with the new sources alone: 'self' is not carried
  // over from default-src. An empty list of sources leaves the policy unchanged.
  const Case cases[] = {
      {"default-src 'self'; script-src 'self'; style-src 'self'", "script-src", &two,
       "default-src 'self'; script-src 'self' 'sha256-X' 'sha256-Y'; style-src 'self'"},
      // "script-src-elem" is another directive, not script-src.
      {"script-src-elem 'none'; script-src 'self'", "script-src", &two,
       "script-src-elem 'none'; script-src 'self' 'sha256-X' 'sha256-Y'"},
      {"default-src 'self'", "script-src", &two,
       "default-src 'self'; script-src 'sha256-X' 'sha256-Y'"},
      {"default-src 'self'; script-src 'self'", "script-src", &none,
       "default-src 'self'; script-src 'self'"},
      {"connect-src https://a.example", "connect-src", &two,
       "connect-src https://a.example 'sha256-X' 'sha256-Y'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(add_policy_sources(c.policy, c.directive, *c.sources), c.expected) << c.policy;
  }
}

TEST(SecurityPolicy, CrashReportHostOnlyWhenBuiltIn) {
  // 256 by 256 pixels of 4 bytes are 262,144 bytes; being static keeps them off the stack.
  static const std::uint8_t pixels[256 * 256 * 4] = {};
  const WindowIcon icon{pixels, 256, 256};
  const std::string config = read_source_file("config/app.json");
  auto assets = std::make_shared<const AssetTable>(std::span<const AssetEntry>{}, ScriptHashes{});
  auto without = build_app_context(config, assets, icon, false);
  auto with = build_app_context(config, assets, icon, true);
  ASSERT_TRUE(without.ok()) << without.error();
  ASSERT_TRUE(with.ok()) << with.error();
  // Compares everything from connect-src to the end of the policy, so this also requires it to be
  // the last directive.
  EXPECT_EQ(without->policy.substr(without->policy.find("connect-src")),
            "connect-src https://api.pwnedpasswords.com");
  EXPECT_EQ(with->policy.substr(with->policy.find("connect-src")),
            "connect-src https://api.pwnedpasswords.com https://*.ingest.sentry.io");
  // Only the icon's dimensions differ from the first call, which succeeded, so they are what makes
  // the build fail.
  EXPECT_FALSE(build_app_context(config, assets, WindowIcon{pixels, 32, 32}, false).ok());
}

}  // namespace
}  // namespace tavilund
