/*
 * Checks version ordering, manifest parsing and the choice of an update on literal input, with no
 * network or files. The work is split in two: parse_release_manifest judges the shape of the JSON,
 * and choose_update compares versions and picks the package for a platform. A version that is a
 * string but no valid version number therefore passes the first step and fails in the second.
 */
#include "platform/update_manifest.hpp"

#include <gtest/gtest.h>

namespace tavilund {
namespace {

TEST(SemVer, OrdersByPrecedenceAndRefusesWhatIsNotOne) {
  // Each pair: a < b.
  const std::pair<const char*, const char*> ordered[] = {
      {"1.1.3", "1.1.4"},
      {"1.1.3", "1.2.0"},
      {"1.9.9", "2.0.0"},
      {"1.1.9", "1.1.10"},
      {"1.2.0-rc.1", "1.2.0"},
      {"1.2.0-alpha", "1.2.0-alpha.1"},
      {"1.2.0-alpha.1", "1.2.0-alpha.beta"},
      {"1.2.0-beta.2", "1.2.0-beta.11"},
      {"1.2.0-beta", "1.2.0-rc"},
      {"1.1.3", "v1.1.4"},
  };
  // Comparing both ways catches a comparison that returns the same sign whatever the order.
  // Numeric parts compare as numbers: as text, "1.1.10" would sort before "1.1.9" and "beta.11"
  // before "beta.2". A pre-release sorts below its release, and a leading "v" is accepted.
  for (const auto& [a, b] : ordered) {
    SCOPED_TRACE(std::string(a) + " < " + b);
    const auto x = parse_semver(a);
    const auto y = parse_semver(b);
    ASSERT_TRUE(x && y);
    EXPECT_LT(compare_semver(*x, *y), 0);
    EXPECT_GT(compare_semver(*y, *x), 0);
  }
  // Build metadata after the plus sign takes no part in precedence, so the two versions are equal.
  EXPECT_EQ(compare_semver(*parse_semver("1.2.3+build.7"), *parse_semver("1.2.3")), 0);
  // Covers missing or surplus parts, leading zeros in the core and in a numeric pre-release part,
  // empty identifiers and surrounding spaces.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01",
                          "1.2.3+", "1.2.3-a..b", " 1.2.3", "1.2.3 ", "-1.2.3"}) {
    EXPECT_FALSE(parse_semver(bad)) << bad;
  }
}

// The unknown "extra" key and the second platform are there to show that neither disturbs parsing
// or the choice.
constexpr const char* kManifest = R"({
  "version": "1.2.0",
  "notes": "Faster uploads",
  "pub_date": "2025-03-01T10:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://example.test/tavilund-1.2.0", "signature": "c2ln"},
    "windows-x86_64": {"url": "https://example.test/tavilund-1.2.0.msi", "signature": "d2lu"}
  },
  "extra": [1, 2]
})";

TEST(ReleaseManifest, OffersThisPlatformsPackageOnlyForAStrictlyNewerVersion) {
  auto manifest = parse_release_manifest(kManifest);
  ASSERT_TRUE(manifest.ok()) << manifest.error();

  // The result has three outcomes: an error, success without an offer, and success with one, hence
  // the separate checks of ok() and has_value().
  auto offer = choose_update(*manifest, "1.1.3", kUpdatePlatform);
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->has_value());
  const UpdateOffer& o = **offer;
  EXPECT_EQ(o.version, "1.2.0");
  EXPECT_EQ(o.current_version, "1.1.3");
  EXPECT_EQ(o.date, "2025-03-01T10:00:00Z");
  EXPECT_EQ(o.body, "Faster uploads");
  EXPECT_EQ(o.url, "https://example.test/tavilund-1.2.0");
  EXPECT_EQ(o.signature, "c2ln");

  // An equal or higher running version is a success without an offer. "1.2.0+local" ranks equal to
  // 1.2.0, so it gets none either.
  for (const char* running : {"1.2.0", "1.2.1", "2.0.0", "1.2.0+local"}) {
    auto none = choose_update(*manifest, running, kUpdatePlatform);
    ASSERT_TRUE(none.ok()) << running;
    EXPECT_FALSE(none->has_value()) << running;
  }
  // The version is newer here, yet a release without a package for the platform is an error and
  // not "no update".
  auto other = choose_update(*manifest, "1.1.3", "linux-aarch64");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "the release has no package for linux-aarch64");
  EXPECT_FALSE(choose_update(*manifest, "dev", kUpdatePlatform).ok());
}

TEST(ReleaseManifest, NotesAndDateAreOptionalAndBrokenManifestsAreRefused) {
  // An explicit null for the notes and an absent date both end up as an empty optional.
  auto bare = parse_release_manifest(
      R"({"version":"2.0.0","notes":null,"platforms":{"linux-x86_64":{"url":"https://a/b","signature":"x"}}})");
  ASSERT_TRUE(bare.ok()) << bare.error();
  auto offer = choose_update(*bare, "1.1.3", kUpdatePlatform);
  ASSERT_TRUE(offer.ok() && offer->has_value());
  EXPECT_FALSE((*offer)->date.has_value());
  EXPECT_FALSE((*offer)->body.has_value());

  // The second member is the start of the expected message. For text that is not JSON just the
  // common prefix is fixed, since the parser's own detail follows it.
  const std::pair<const char*, const char*> broken[] = {
      {"not json", "invalid release manifest: "},
      {"7", "invalid release manifest: invalid type: integer `7`, expected struct ReleaseManifest"},
      {R"({"platforms":{}})", "invalid release manifest: missing field `version`"},
      {R"({"version":"2.0.0"})", "invalid release manifest: missing field `platforms`"},
      {R"({"version":2,"platforms":{}})",
       "invalid release manifest: invalid type: integer `2`, expected a string"},
      {R"({"version":"2.0.0","notes":5,"platforms":{}})",
       "invalid release manifest: invalid type: integer `5`, expected a string"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":[]}})",
       "invalid release manifest: invalid length 0, expected struct PlatformRelease"},
      {R"({"version":"2.0.0","platforms":{"linux-x86_64":{"url":"https://a"}}})",
       "invalid release manifest: missing field `signature`"},
  };
  for (const auto& [text, prefix] : broken) {
    auto m = parse_release_manifest(text);
    ASSERT_FALSE(m.ok()) << text;
    EXPECT_EQ(m.error().rfind(prefix, 0), 0u) << m.error();
  }
  auto bad_version = parse_release_manifest(R"({"version":"latest","platforms":{}})");
  ASSERT_TRUE(bad_version.ok());
  EXPECT_FALSE(choose_update(*bad_version, "1.1.3", kUpdatePlatform).ok());
}

}  // namespace
}  // namespace tavilund
