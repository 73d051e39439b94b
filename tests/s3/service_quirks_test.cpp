/*
 * Checks how entity tags are stripped of their quotes and how a learned quirk changes the If-Match
 * value a handle sends.
 */
#include "s3/service_quirks.hpp"

#include <gtest/gtest.h>

namespace tavilund {
namespace {

TEST(ServiceQuirks, BareTagsLoseQuotesAndTheWeakPrefixOnly) {
  // Only an enclosing pair of quotes is removed: a lone quote stays, and so does one inside the
  // tag.
  const std::pair<const char*, const char*> cases[] = {
      {"\"abc\"", "abc"}, {"abc", "abc"}, {"W/\"abc\"", "abc"},
      {"\"", "\""},       {"", ""},       {"\"a\"b\"", "a\"b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(bare_etag(in), out) << in;
}

TEST(ServiceQuirks, AHandleSendsTheQuotedTagUntilItLearnsOtherwise) {
  ServiceQuirks q;
  EXPECT_EQ(q.if_match_value("\"abc\""), "\"abc\"");
  q.learn(ServiceQuirks::Quirk::BareIfMatchTag);
  EXPECT_TRUE(q.has(ServiceQuirks::Quirk::BareIfMatchTag));
  EXPECT_EQ(q.if_match_value("\"abc\""), "abc");
}

}  // namespace
}  // namespace tavilund
