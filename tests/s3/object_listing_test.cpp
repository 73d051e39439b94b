/*
 * Exercises listing, probing and deleting of stored objects in two settings. The moto tests work
 * on a shared real server with a bucket obtained for each test, and check what a service makes of
 * the requests. The fault tests script their own server first, building listing XML with entry and
 * page, then call list_prefix, or list_page_from followed by list_rest, and compare the keys,
 * times and tags that come back. Several of them also read back the recorded requests, since an
 * extra, missing or wrongly escaped request would not show in the result alone.
 */
#include "s3/object_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "storage_test_util.hpp"

namespace tavilund {
namespace {

using testing::answer;
using testing::FaultServer;
using testing::RecordedRequest;

// ---------------------------------------------------------------------------
// Against moto.

class ObjectListingMoto : public ::testing::Test {
 protected:
  // The server is shared between tests but the bucket is asked for anew, so one test's keys need
  // not disturb the next one's listing.
  void SetUp() override {
    testing::MotoServer& moto = testing::MotoServer::shared();
    bucket_ = moto.create_bucket();
    storage_.emplace(testing::moto_storage(bucket_, moto.admin(), testing::answered_options()));
  }
  const S3Storage& storage() const { return *storage_; }
  std::string bucket_;
  // Optional because the storage can only be built once the bucket has its name; storage()
  // dereferences it unchecked and so is valid only after SetUp.
  std::optional<S3Storage> storage_;
};

TEST_F(ObjectListingMoto, AProbeTellsPresentFromAbsentAndCarriesTheTag) {
  ASSERT_TRUE(put_object(storage(), "here", to_bytes("x"), false).ok());
  auto here = head_object(storage(), "here");
  ASSERT_TRUE(here.ok()) << display(here.error());
  EXPECT_TRUE(here->exists);
  EXPECT_EQ(here->etag.front(), '"');
  // Absence is a successful answer with exists false, not an error, so a caller has to look at
  // both.
  auto missing = head_object(storage(), "missing");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->exists);
}

TEST_F(ObjectListingMoto, AProbeWithAWrongSecretFailsWithTheAccessText) {
  testing::MotoServer& moto = testing::MotoServer::shared();
  // Only the secret differs, so it is the signature that fails. A HEAD answer has no body, so the
  // text has to come without an error document to read.
  const S3Storage wrong =
      testing::moto_storage(bucket_, testing::S3Account{moto.admin().access_key, "not-the-secret"},
                            testing::answered_options());
  auto r = head_object(wrong, "anything");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(testing::failure_text(r.error()), testing::http_text(403, testing::kDenied));
}

TEST_F(ObjectListingMoto, DeletingRemovesAndAMissingKeyIsFine) {
  ASSERT_TRUE(put_object(storage(), "k", to_bytes("x"), false).ok());
  ASSERT_TRUE(delete_object(storage(), "k").ok());
  EXPECT_FALSE(head_object(storage(), "k")->exists);
  // This rests on the service answering success for an absent key; a 404 answer to a delete counts
  // as a failure in the status table at the end.
  EXPECT_TRUE(delete_object(storage(), "never-there").ok());
}

TEST_F(ObjectListingMoto, AListingHoldsEveryKeyUnderThePrefixWithItsTime) {
  // moto checks signatures over a query it has decoded first, so a prefix with
  // "/" (sent as %2F, as the signing rules require) is refused there; the
  // conformance run lists ".tavilund/…" prefixes against a strict service.
  const std::string keys[] = {"locks-a.lock", "locks-b.lock", "locks-deep/c.lock", "files/x"};
  for (const auto& k : keys) ASSERT_TRUE(put_object(storage(), k, to_bytes("x"), false).ok());
  // Taken after the writes and before the listing, so the stored times should lie at or just
  // before it. The bounds below allow one second of rounding upwards and ten minutes downwards.
  const UtcTime before = now_utc();
  auto listed = list_prefix(storage(), "locks-");
  ASSERT_TRUE(listed.ok()) << display(listed.error());
  // The prefix is plain text, not a folder: "locks-deep/c.lock" counts although it holds a slash,
  // and "files/x" is left out. The indexes below rely on the keys coming in byte order.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].key, "locks-a.lock");
  EXPECT_EQ((*listed)[2].key, "locks-deep/c.lock");
  for (const ListedObject& o : *listed) {
    ASSERT_TRUE(o.last_modified);
    EXPECT_EQ(o.last_modified->nanos, 0u);
    EXPECT_LE(o.last_modified->seconds, before.seconds + 1);
    EXPECT_GT(o.last_modified->seconds, before.seconds - 600);
    // Both sides are reduced to the bare tag, so a difference in quoting between a listing and a
    // HEAD does not matter.
    EXPECT_EQ(bare_etag(o.etag), bare_etag(head_object(storage(), o.key)->etag));
    ASSERT_TRUE(o.listed_at);  // the store's own clock, whatever this machine's says
    EXPECT_GE(*o.listed_at, *o.last_modified);
  }
  auto none = list_prefix(storage(), "nothing-");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// ---------------------------------------------------------------------------
// Against the fault server: paging, odd pages, statuses.

std::string page(const std::vector<std::string>& contents, bool truncated,
                 const std::string& token = "") {
  // Each string in contents is the inner XML of one entry and goes in unescaped. Tests can thus
  // leave out the key or spoil the time, but must write entities such as &quot; themselves.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
      "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>bkt</Name>";
  for (const auto& c : contents) xml += "<Contents>" + c + "</Contents>";
  xml += truncated ? "<IsTruncated>true</IsTruncated>" : "<IsTruncated>false</IsTruncated>";
  // An empty token writes no element at all, so a truncated page then gives the client nothing to
  // continue with.
  if (!token.empty()) xml += "<NextContinuationToken>" + token + "</NextContinuationToken>";
  return xml + "</ListBucketResult>";
}

std::string entry(const std::string& key) {
  return "<Key>" + key + "</Key><LastModified>2025-03-04T12:00:00.000Z</LastModified>";
}

TEST(ObjectListingFaults, PagesFollowTheirContinuationTokensInOrder) {
  // 2,500 keys in pages of 1,000: three requests.
  std::vector<std::string> all;
  // Four padded digits make number order and byte order agree, from "p/0000" to "p/2499", as a
  // real service would list them.
  for (int i = 0; i < 2500; ++i) all.push_back(fmt::format("p/{:04}", i));
  auto slice = [&](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back(entry(all[static_cast<std::size_t>(i)]));
    return out;
  };
  FaultServer server;
  // The first token holds "+", "/" and "=", which would change their meaning in a query if sent as
  // they are; the second request must carry it as t%2B1%2F%3D.
  server.script({answer(200, page(slice(0, 1000), true, "t+1/=")),
                 answer(200, page(slice(1000, 2000), true, "t2")),
                 answer(200, page(slice(2000, 2500), false))});
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  auto listed = list_prefix(storage, "p/");
  ASSERT_TRUE(listed.ok()) << display(listed.error());
  ASSERT_EQ(listed->size(), 2500u);
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ((*listed)[i].key, all[i]);

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, "/bkt");
  // Parameters are expected sorted by name, as request signing wants them, which puts
  // continuation-token ahead of list-type. The prefix goes with every page, not just the first.
  EXPECT_EQ(reqs[0].query, "list-type=2&prefix=p%2F");
  EXPECT_EQ(reqs[1].query, "continuation-token=t%2B1%2F%3D&list-type=2&prefix=p%2F");
  EXPECT_EQ(reqs[2].query, "continuation-token=t2&list-type=2&prefix=p%2F");
}

TEST(ObjectListingFaults, TimesKeepWholeSecondsAndMissingTimesKeepTheEntry) {
  FaultServer server;
  // Five entries go in and four come out: the one with only a size has no key and is dropped.
  // Fractions are rounded down, not towards zero, so half a second before the epoch (-0.5) becomes
  // -1, while 12:00:00.900 stays at 1741089600. A missing or unreadable time costs the entry its
  // time, not its place.
  server.script({answer(
      200,
      page({"<Key>a</Key><LastModified>2025-03-04T12:00:00.900Z</LastModified>", "<Key>b</Key>",
            "<Key>c</Key><LastModified>yesterday</LastModified>", "<Size>3</Size>",
            "<Key>d</Key><LastModified>1969-12-31T23:59:59.5Z</LastModified>"},
           false))});
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  auto listed = list_prefix(storage, "");
  ASSERT_TRUE(listed.ok()) << display(listed.error());
  const std::vector<ListedObject> expected = {
      {"a", UtcTime{1741089600, 0}, "", std::nullopt},
      {"b", std::nullopt, "", std::nullopt},
      {"c", std::nullopt, "", std::nullopt},
      {"d", UtcTime{-1, 0}, "", std::nullopt},
  };
  EXPECT_EQ(*listed, expected);
  EXPECT_EQ(server.requests().at(0).query, "list-type=2");  // no prefix, page size or delimiter
}

// Each entry carries its listed entity tag and the time the store answered
// the page that listed it: the clock its last-modified time is measured by.
TEST(ObjectListingFaults, EntriesKeepTheirTagAndTheirPagesAnswerTime) {
  FaultServer server;
  // The tag's entities are decoded and its quotes kept. The second page's unreadable Date leaves
  // its entry without an answer time: it neither fails the listing nor borrows the first page's
  // time.
  server.script({answer(200, page({"<Key>a</Key><ETag>&quot;e1&quot;</ETag>"}, true, "t"),
                        {{"Date", "Tue, 04 Mar 2025 12:00:00 GMT"}}),
                 answer(200, page({"<Key>b</Key>"}, false), {{"Date", "not a date"}})});
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  auto listed = list_prefix(storage, "");
  ASSERT_TRUE(listed.ok()) << display(listed.error());
  const std::vector<ListedObject> expected = {
      {"a", std::nullopt, "\"e1\"", UtcTime{1741089600, 0}},
      {"b", std::nullopt, "", std::nullopt},
  };
  EXPECT_EQ(*listed, expected);
}

TEST(ObjectListingFaults, AFailingLaterPageDropsTheEarlierOnes) {
  FaultServer server;
  // A 503 may be worth another attempt, so the second page has three of them in a row to meet.
  server.script(
      {answer(200, page({entry("a")}, true, "t")), answer(503), answer(503), answer(503)});
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  auto listed = list_prefix(storage, "");
  // The key "a" was already read, but the caller gets only the error: a partial list could be
  // mistaken for the whole and make existing objects look gone.
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(testing::failure_text(listed.error()), testing::http_text(503, testing::kUnavailable));
}

TEST(ObjectListingFaults, APageThatNeverEndsIsAFailureNotALoop) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    // How many requests may go out before the client gives up. Without a token there is nowhere to
    // go after the first page. A repeated token shows only in the second answer, where following
    // "t" would ask for the same page again.
    std::size_t requests;
  };
  const Case cases[] = {
      {"truncated without a token", page({entry("a")}, true), "", 1},
      {"truncated with an empty token", page({entry("a")}, true, ""), "", 1},
      {"the same token again", page({entry("a")}, true, "t"), page({entry("b")}, true, "t"), 2},
  };
  for (const Case& c : cases) {
    FaultServer server;
    // Requests beyond the script get a 500, so a client that kept going would end with a different
    // count instead of looping on good pages.
    server.script({answer(200, c.first), answer(200, c.second)}, answer(500));
    const S3Storage storage = testing::fault_storage(server, testing::answered_options());
    auto listed = list_prefix(storage, "");
    ASSERT_FALSE(listed.ok()) << c.name;
    EXPECT_EQ(testing::failure_text(listed.error()), "response error") << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
  }
}

// The value of `name` in a listing's query ("" when absent), with the "%2F"
// of its slashes decoded (the keys here hold no other escaped character).
std::string query_value(const std::string& query, const std::string& name) {
  // The leading "&" lets the first parameter match like the others and stops a name from matching
  // the tail of a longer one. For "prefix" in "list-type=2&prefix=p%2F", start is 12 and from is
  // 12 + 6 + 2 = 20, past both "&" and "=".
  const std::string at = "&" + query;
  const auto start = at.find("&" + name + "=");
  if (start == std::string::npos) return "";
  const auto from = start + name.size() + 2;
  // For the last parameter find gives npos; npos - from is still far beyond the remaining length,
  // and substr stops at the end of the string.
  std::string value = at.substr(from, at.find('&', from) - from);
  for (auto slash = value.find("%2F"); slash != std::string::npos; slash = value.find("%2F")) {
    value.replace(slash, 3, "/");
  }
  return value;
}

// A listing after its first page gets every key, whatever the cuts, from a
// service whose pages come shorter than asked, come empty yet truncated, or
// that ignores start-after and lists from the first key; a page refused
// fails the whole listing.
TEST(ObjectListingFaults, ARangedListingGetsEveryKeyWhateverThePagesLookLike) {
  std::vector<std::string> keys;
  for (int i = 0; i < 30; ++i) keys.push_back(fmt::format("p/k{:02}", i));
  enum class Pages { AsAsked, Short, EmptyBetween, StartAfterIgnored, LaterOneRefused };
  struct Row {
    const char* what;
    Pages pages;
    // "p/k15x" is not a key but falls between "p/k15" and "p/k16", so a cut need not name an
    // existing object.
    std::vector<std::string> cuts;
    bool fails = false;
  };
  const Row rows[] = {
      {"pages as asked", Pages::AsAsked, {"p/k07", "p/k15x", "p/k22", "p/k29"}},
      {"pages of one key", Pages::Short, {"p/k07", "p/k15x", "p/k22"}},
      {"empty truncated pages between", Pages::EmptyBetween, {"p/k07", "p/k15x", "p/k22"}},
      {"start-after ignored", Pages::StartAfterIgnored, {"p/k07", "p/k15x", "p/k22"}},
      {"cuts outside the keys", Pages::Short, {"a", "p/", "p/k", "q"}},
      {"a later page refused", Pages::LaterOneRefused, {"p/k07", "p/k15x", "p/k22"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FaultServer server;
    // Plays the service for one row, answering each request from its query alone apart from the
    // index, so it does not depend on the order in which ranges are asked for.
    server.set_handler([&](const RecordedRequest& r, std::size_t index) {
      // Refusing only a later request lets list_page_from succeed, so the failure has to come out
      // of list_rest.
      if (row.pages == Pages::LaterOneRefused && index == 2) {
        return answer(403, "<Error><Code>AccessDenied</Code></Error>");
      }
      const std::string token = query_value(r.query, "continuation-token");
      const std::string after = query_value(r.query, "start-after");
      std::size_t begin = 0;
      if (!token.empty()) {
        // A token reads "end-index", and the number before the dash is the next key's position:
        // "4-0" resumes at keys[4]. It takes precedence over start-after.
        begin = std::stoul(token.substr(0, token.find('-')));
      } else if (!after.empty() && row.pages != Pages::StartAfterIgnored) {
        // start-after excludes the named key, hence upper_bound: "p/k07" begins at 8, and "p/k15x"
        // at 16.
        begin = static_cast<std::size_t>(std::upper_bound(keys.begin(), keys.end(), after) -
                                         keys.begin());
      }
      // stoul throws on an empty string, so this handler needs max-keys in every request; the
      // queries list_prefix sends carry none.
      std::size_t count = std::stoul(query_value(r.query, "max-keys"));
      if (row.pages == Pages::Short) count = 1;
      // An empty page has end equal to begin, so it is still truncated while keys remain, and its
      // token points at the same position.
      if (row.pages == Pages::EmptyBetween && index % 2 == 1) count = 0;
      const std::size_t end = std::min(keys.size(), begin + count);
      std::vector<std::string> contents;
      for (std::size_t i = begin; i < end; ++i) contents.push_back(entry(keys[i]));
      // Each token differs from every other, even where a page moved nothing on.
      return answer(200, page(contents, end < keys.size(), fmt::format("{}-{}", end, index)));
    });
    const S3Storage storage = testing::fault_storage(server, testing::answered_options());
    auto first = list_page_from(storage, "p/", ListFrom{{}, {}, 4});
    ASSERT_TRUE(first.ok()) << display(first.error());
    // The first page is moved into list_rest, which has to return its keys along with the rest;
    // first must not be used afterwards.
    auto listed = list_rest(storage, "p/", std::move(first).value(), RangedListing{row.cuts, 2, 4});
    if (row.fails) {
      ASSERT_FALSE(listed.ok());
      EXPECT_EQ(testing::failure_text(listed.error()), testing::http_text(403, testing::kDenied));
      continue;
    }
    ASSERT_TRUE(listed.ok()) << display(listed.error());
    std::vector<std::string> got;
    for (const ListedObject& o : *listed) got.push_back(o.key);
    // Equality demands key order and no duplicates, even where start-after was ignored and several
    // ranges were served the same keys.
    EXPECT_EQ(got, keys);
    // The ranges after the first start after their cut.
    const auto reqs = server.requests();
    // Shows that the cuts really became requests, since one plain listing from the start would
    // also yield all keys. Any position will do, and the row whose first cut is "a" never asks for
    // "p/k07".
    EXPECT_TRUE(std::any_of(reqs.begin(), reqs.end(),
                            [](const RecordedRequest& r) {
                              return r.query.find("start-after=p%2Fk07") != std::string::npos;
                            }) ||
                row.cuts.front() == "a");
  }
}

TEST(ObjectListingFaults, AnAnswerThatIsNoListingIsAResponseError) {
  FaultServer server;
  // A 200 status is not enough: taken as a listing without entries, this page would look like an
  // empty bucket.
  server.script({answer(200, "<html>proxy login</html>")});
  const S3Storage storage = testing::fault_storage(server, testing::answered_options());
  auto listed = list_prefix(storage, "");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(testing::failure_text(listed.error()), "response error");
}

TEST(ObjectListingFaults, StatusesOfProbeAndDeleteAreSentOnceAndWorded) {
  struct Case {
    const char* name;
    int status;
    bool head_ok;
    bool exists;
    std::string delete_text;  // "" when the delete succeeds
  };
  const Case cases[] = {
      {"success", 200, true, true, ""},
      {"no content", 204, true, true, ""},
      {"missing", 404, true, false, testing::http_text(404, testing::kNotFound404)},
      {"denied", 403, false, false, testing::http_text(403, testing::kDenied)},
      {"conflict", 409, false, false,
       testing::http_text(409, "Conflict. Another user may be editing this file.")},
  };
  for (const Case& c : cases) {
    FaultServer server;
    // With an empty script each request gets this same answer. The ETag header goes even with a
    // 404, and the check below wants it ignored when the object is absent.
    server.script({}, answer(c.status, "", {{"ETag", "\"e\""}}));
    S3ClientOptions options = testing::answered_options();
    const S3Storage storage = testing::fault_storage(server, options);
    auto head = head_object(storage, "k");
    EXPECT_EQ(head.ok(), c.head_ok) << c.name;
    if (head.ok()) {
      EXPECT_EQ(head->exists, c.exists) << c.name;
      EXPECT_EQ(head->etag, c.exists ? "\"e\"" : "") << c.name;
    }
    auto del = delete_object(storage, "k");
    EXPECT_EQ(del.ok(), c.delete_text.empty()) << c.name;
    if (!del.ok()) {
      EXPECT_EQ(testing::failure_text(del.error()), c.delete_text) << c.name;
    }
    const auto reqs = server.requests();
    // One HEAD and one DELETE: a second attempt at either would raise the count.
    ASSERT_EQ(reqs.size(), 2u) << c.name;
    EXPECT_EQ(reqs[0].method, "HEAD");
    EXPECT_EQ(reqs[1].method, "DELETE");
    EXPECT_EQ(reqs[1].path, "/bkt/k");
  }
}

}  // namespace
}  // namespace tavilund
