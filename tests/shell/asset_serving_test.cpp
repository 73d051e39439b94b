/*
 * Checks how a request path becomes a served asset: the path is normalised, resolved to a key of
 * the table, and the stored Brotli bytes are decompressed and given a content type, with a script
 * policy added for HTML. Table compresses plain contents in memory and owns the bytes its entries
 * point to, so it has to outlive their use. Paths that match nothing fall back to the entry page,
 * which is why a request fails only when that page is absent too. The last test covers the check
 * of which URIs belong to the application.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "shell/app_origin.hpp"
#include "shell/asset_serving.hpp"
#include "shell/security_policy.hpp"

namespace tavilund {
namespace {

// A table built the way the build builds it: every entry Brotli-compressed.
class Table {
 public:
  Table(std::vector<std::pair<std::string, std::string>> files, ScriptHashes hashes = {}) {
    for (auto& [key, content] : files) {
      keys_.push_back(key);
      // Goes in as the room available and comes back as the compressed length, which the resize
      // below trims to. The spare 16 bytes leave room even for tiny contents.
      std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
      std::string packed(size, '\0');
      EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, content.size(),
                                        reinterpret_cast<const std::uint8_t*>(content.data()),
                                        &size, reinterpret_cast<std::uint8_t*>(packed.data())));
      packed.resize(size);
      packed_.push_back(std::move(packed));
    }
    // Entries hold raw pointers into packed_, so they are made from the strings' final places, not
    // from the local packed that was moved away.
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back(AssetEntry{
          keys_[i], reinterpret_cast<const std::uint8_t*>(packed_[i].data()), packed_[i].size()});
    }
    table_ = std::make_unique<AssetTable>(entries_, std::move(hashes));
  }
  // Replaces one entry's stored content by bytes that are not a Brotli stream.
  void corrupt(std::size_t i) {
    packed_[i] = "not brotli at all";
    // The length of the text above. The pointer is taken again as well, since the assignment may
    // have moved the string's bytes.
    entries_[i].size = 17;
    entries_[i].data = reinterpret_cast<const std::uint8_t*>(packed_[i].data());
    // The rebuilt table has no script hashes, whatever the constructor was given.
    table_ = std::make_unique<AssetTable>(entries_, ScriptHashes{});
  }
  const AssetTable& operator*() const { return *table_; }
  // Lets ui_table return by value. Moving a deque hands over its blocks without moving the
  // strings, so the entries' pointers stay valid.
  Table(Table&&) = default;

 private:
  // A deque does not relocate its elements when it grows. In a vector, short strings keep their
  // bytes inside the object, and those addresses would change.
  std::deque<std::string> keys_, packed_;
  std::vector<AssetEntry> entries_;
  std::unique_ptr<AssetTable> table_;
};

Table ui_table() {
  // The font's contents contain NUL bytes, so the length 8 is given; without it the string would
  // end after wOF2.
  return Table({{"/index.html", "<!doctype html><div id=root></div>"},
                {"/about.html", "about"},
                {"/docs/index.html", "docs"},
                {"/assets/index-aaaa1111.js", "console.log(1)"},
                {"/assets/index-dddd4444.css", "body{}"},
                {"/assets/a b.js", "spaced"},
                {"/assets/caf\xc3\xa9.js", "accented"},
                {"/assets/font-eeee5555.woff2", std::string("wOF2\0\0\0\1", 8)},
                {"/assets/index-aaaa1111.js.map", "{}"}});
}

TEST(AssetServing, ResolvesRequestPathsToKeys) {
  const Table table = ui_table();
  struct Case {
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/settings", "/index.html"},    // unknown: the single-page UI
      {"/about", "/about.html"},       // path + ".html"
      {"/docs", "/docs/index.html"},   // path + "/index.html"
      {"/docs/", "/docs/index.html"},  // one trailing slash ignored
      {"/assets/index-aaaa1111.js/", "/assets/index-aaaa1111.js"},
      {"/assets/missing-00000000.js", "/index.html"},
      {"/assets/a%20b.js", "/assets/a b.js"},  // percent-decoded before the lookup
      {"/assets/caf%C3%A9.js", "/assets/caf\xc3\xa9.js"},
      {"/assets/index-aaaa1111.js.map", "/assets/index-aaaa1111.js.map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_asset_key(*table, c.path).value_or("<none>"), c.key) << c.path;
  }
}

TEST(AssetServing, NormalisesPaths) {
  EXPECT_EQ(normalise_request_path(""), "index.html");
  EXPECT_EQ(normalise_request_path("/"), "index.html");
  // An escaped slash becomes a real one, so it separates path parts in the lookup.
  EXPECT_EQ(normalise_request_path("/a%2Fb"), "a/b");
  // The byte FF is not valid UTF-8 and becomes the three bytes of the replacement character. The
  // expected text is split because b is a hex digit and would be read as part of \xbd.
  EXPECT_EQ(normalise_request_path("/bad%FFbyte"),
            "bad\xef\xbf\xbd"
            "byte");                                   // U+FFFD
  EXPECT_EQ(normalise_request_path("/100%"), "100%");  // not an escape
  EXPECT_EQ(normalise_request_path("/%zz"), "%zz");
}

TEST(AssetServing, ServesDecompressedBytesWithTypesAndPolicyOnHtmlOnly) {
  const std::vector<std::string> hashes = {"'sha256-A'", "'sha256-B'", "'sha256-C'"};
  ScriptHashes sh;
  // These apply to every page; the entry page has an empty list of its own, so the policy below
  // shows the global ones alone.
  sh.global = hashes;
  sh.page_inline["/index.html"] = {};
  Table table({{"/index.html", "<p>entry</p>"},
               {"/assets/m.js", "export {}"},
               {"/assets/s.css", "p{}"},
               {"/assets/f.woff2", std::string("wOF2rest", 8)},
               {"/assets/m.js.map", "{}"}},
              sh);
  const std::string base = "default-src 'self'; script-src 'self'";
  struct Case {
    const char* path;
    const char* type;
    const char* body;
    bool policy;
  };
  const Case cases[] = {
      {"/", "text/html", "<p>entry</p>", true},
      {"/assets/m.js", "text/javascript", "export {}", false},
      {"/assets/s.css", "text/css", "p{}", false},
      {"/assets/f.woff2", "application/font-woff", "wOF2rest", false},
      {"/assets/m.js.map", "application/json", "{}", false},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(*table, base, c.path);
    ASSERT_TRUE(served.ok()) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
    EXPECT_EQ(to_string(served->body), c.body) << c.path;
    EXPECT_EQ(served->policy.has_value(), c.policy) << c.path;
  }
  // The hashes join the sources already in script-src, in the order given, and default-src is left
  // as it was.
  EXPECT_EQ(*serve_asset(*table, base, "/")->policy,
            "default-src 'self'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'");
}

TEST(AssetServing, FailsOnlyWithoutAnEntryPage) {
  Table no_entry({{"/assets/m.js", "x"}, {"/assets/n.js", "y"}});
  // The error names the path after normalising: %20 is decoded and both outer slashes are gone.
  auto served = serve_asset(*no_entry, "", "/settings%20x/");
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error(), "asset not found: settings x");
  EXPECT_TRUE(serve_asset(*no_entry, "", "/assets/m.js").ok());

  // Content that does not decompress counts as absent.
  Table broken({{"/index.html", "entry"}, {"/assets/n.js", "y"}});
  // Index 0 is the entry page, the one asset that has no other to fall back to.
  broken.corrupt(0);
  EXPECT_FALSE((*broken).lookup("/index.html").has_value());
  ASSERT_FALSE(serve_asset(*broken, "", "/").ok());
  EXPECT_EQ(serve_asset(*broken, "", "/").error(), "asset not found: index.html");
}

// The host has to end right after localhost, at the end of the text or at a slash. A plain prefix
// comparison would also accept localhost.evil.example and the address with a port, which is a
// different origin.
TEST(AppOrigin, AcceptsOnlyTheApplicationsOrigin) {
  EXPECT_TRUE(is_app_origin_uri("tavilund://localhost"));
  EXPECT_TRUE(is_app_origin_uri("tavilund://localhost/"));
  EXPECT_TRUE(is_app_origin_uri("tavilund://localhost/settings?x#y"));
  EXPECT_FALSE(is_app_origin_uri("tavilund://localhost.evil.example/"));
  EXPECT_FALSE(is_app_origin_uri("tavilund://localhost:8080/"));
  EXPECT_FALSE(is_app_origin_uri("https://localhost/"));
  EXPECT_FALSE(is_app_origin_uri("file:///etc/passwd"));
  EXPECT_FALSE(is_app_origin_uri("about:blank"));
}

}  // namespace
}  // namespace tavilund
