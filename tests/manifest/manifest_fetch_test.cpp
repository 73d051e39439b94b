/*
 * Checks how a member's manifest cache and the stored object's entity tag work together across
 * fetches. The first tests run members on one in-memory workspace, where a write by one member
 * must show up in another's next fetch. The fixture tests put a fake bucket underneath, so that
 * they can read the request headers and force answers such as 304, 403 or a reply without a tag. A
 * fetch sends the cached tag, keeps the cached manifest while that tag still holds, and otherwise
 * opens the new body and replaces the cache.
 */
#include "manifest/manifest_fetch.hpp"

#include <gtest/gtest.h>

#include "crypto/sealed.hpp"
#include "fixtures/session_test_util.hpp"
#include "manifest/manifest_write.hpp"

namespace tavilund {
namespace {

using testing::FakeBucket;
using testing::FaultResponse;
using testing::Member;
using testing::MemoryWorkspace;

std::string text_of(const AppError& e) { return display(e); }

TEST(FetchManifestMemory, AMissingManifestIsAnEmptyWorkspaceWithAFreshSaltEachTime) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  auto first = fetch_manifest_tagged(ann->view());
  auto second = fetch_manifest_tagged(ann->view());
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_TRUE(first->manifest.files.empty());
  // No value means that nothing is stored. An empty string is a different result: an object was
  // read, but its answer named no tag.
  EXPECT_FALSE(first->etag.has_value());
  // The salt is made up on each call, so caching this manifest would make both salts equal and
  // fail here.
  EXPECT_NE(first->manifest.salt, second->manifest.salt);
  EXPECT_TRUE(ann->cache_empty());
  EXPECT_FALSE(testing::exists(ann->storage(), std::string(kManifestKey)));
}

TEST(FetchManifestMemory, ASavedManifestIsFetchedCachedAndServedFromTheCacheWhileUnchanged) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  auto bo = ws.member("Bo");
  const Manifest stored = testing::manifest_of({{"0123456789ab", testing::entry("a.txt")}});
  testing::seed_manifest(*ann, stored);
  // The write went through Ann, so Bo has nothing cached and his first fetch has to read the
  // stored object.
  EXPECT_TRUE(bo->cache_empty());

  auto first = fetch_manifest_tagged(bo->view());
  ASSERT_TRUE(first.ok()) << text_of(first.error());
  EXPECT_EQ(first->manifest, stored);
  ASSERT_TRUE(first->etag.has_value());
  ASSERT_FALSE(bo->cache_empty());
  EXPECT_EQ(bo->cached()->etag, *first->etag);

  auto second = fetch_manifest_tagged(bo->view());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->manifest, stored);
  EXPECT_EQ(second->etag, first->etag);
}

// The manifest a member writes stays its cache, under the tag the write
// answered (the stored object's, as any reader sees it); once another member
// writes, the next fetch brings that member's manifest instead.
TEST(FetchManifestMemory, OurOwnWriteIsTheCacheUntilAnotherMemberWrites) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  auto bo = ws.member("Bo");
  const Manifest ours = testing::manifest_of({{"0123456789ab", testing::entry("a.txt")}});
  testing::seed_manifest(*ann, ours);
  ASSERT_FALSE(ann->cache_empty());
  EXPECT_EQ(ann->cached()->manifest, ours);

  auto seen_by_bo = fetch_manifest_tagged(bo->view());
  ASSERT_TRUE(seen_by_bo.ok()) << text_of(seen_by_bo.error());
  // A fetch gives an optional tag while the cache holds a plain string, hence the wrapping. Equal
  // tags show that Ann cached the tag of the object Bo reads, without having fetched it herself.
  EXPECT_EQ(seen_by_bo->etag, std::optional<std::string>(ann->cached()->etag));
  auto again = fetch_manifest_tagged(ann->view());
  ASSERT_TRUE(again.ok()) << text_of(again.error());
  EXPECT_EQ(again->manifest, ours);
  EXPECT_EQ(again->etag, seen_by_bo->etag);

  const Manifest theirs = testing::manifest_of({{"0123456789ac", testing::entry("b.txt")}});
  testing::seed_manifest(*bo, theirs);
  auto after = fetch_manifest_tagged(ann->view());
  ASSERT_TRUE(after.ok()) << text_of(after.error());
  EXPECT_EQ(after->manifest, theirs);
  EXPECT_NE(after->etag, again->etag);
  // The fetch has to replace the cache as well as return the new manifest; otherwise Ann would go
  // on sending the old tag.
  EXPECT_EQ(ann->cached()->manifest, theirs);
}

TEST(FetchManifestMemory, AManifestSealedUnderAnotherKeyIsUndecryptableAndEmptiesTheCache) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  testing::seed_manifest(*ann, testing::manifest_of({}));
  // Shows that Ann's key opens the first manifest, so the later failure comes from the replaced
  // object.
  ASSERT_TRUE(fetch_manifest(ann->view()).ok());
  ASSERT_FALSE(ann->cache_empty());

  // The stranger shares the workspace's store but has a key of her own, and her write replaces the
  // object Ann reads.
  auto stranger = ws.member("Eve", MasterKey::generate());
  testing::seed_manifest(*stranger, testing::manifest_of({}));

  auto fetched = fetch_manifest(ann->view());
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(text_of(fetched.error()),
            "Manifest could not be decrypted. This may mean the passphrase is wrong or the data "
            "is corrupted.");
  // The cached manifest belonged to an object that has been replaced, so it must not outlive the
  // failed decryption.
  EXPECT_TRUE(ann->cache_empty());
}

TEST(FetchManifestMemory, ACallersCopyIsItsOwn) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  testing::seed_manifest(*ann, testing::manifest_of({{"0123456789ab", testing::entry("a")}}));
  auto mine = fetch_manifest(ann->view());
  ASSERT_TRUE(mine.ok());
  // Clearing the returned map would empty the cached one too if both were the same object; the
  // second fetch still finds one entry.
  mine->files.clear();
  auto again = fetch_manifest(ann->view());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->files.size(), 1u);
}

// A shared fetch hands out the cached manifest itself while the stored
// object keeps its tag, and never a manifest that changes under its holder:
// once another member writes, the next fetch brings a new one and the one
// held stays as it was read.
TEST(FetchManifestMemory, ASharedManifestIsTheCachedOneOnlyWhileTheTagStays) {
  MemoryWorkspace ws;
  auto ann = ws.member("Ann");
  auto bo = ws.member("Bo");
  const Manifest ours = testing::manifest_of({{"0123456789ab", testing::entry("a.txt")}});
  testing::seed_manifest(*ann, ours);

  auto first = fetch_manifest_shared(ann->view());
  auto second = fetch_manifest_shared(ann->view());
  ASSERT_TRUE(first.ok() && second.ok());
  // Addresses are compared because equal contents would also pass if each fetch parsed a manifest
  // of its own.
  EXPECT_EQ(first->manifest.get(), second->manifest.get());
  EXPECT_EQ(*first->manifest, ours);
  EXPECT_EQ(first->etag, std::optional<std::string>(ann->cached()->etag));

  const Manifest theirs = testing::manifest_of({{"0123456789ac", testing::entry("b.txt")}});
  testing::seed_manifest(*bo, theirs);
  auto after = fetch_manifest_shared(ann->view());
  ASSERT_TRUE(after.ok());
  // `first` still holds the old manifest, so its address cannot have been reused and a different
  // pointer really means a different object.
  EXPECT_NE(after->manifest.get(), first->manifest.get());
  EXPECT_EQ(*after->manifest, theirs);
  EXPECT_NE(after->etag, first->etag);
  EXPECT_EQ(*first->manifest, ours);

  // A copy taken by the write order's fetch is its own; the shared one and
  // the cache are untouched by its changes.
  auto mine = fetch_manifest_tagged(ann->view());
  ASSERT_TRUE(mine.ok());
  mine->manifest.files.clear();
  EXPECT_EQ(*after->manifest, theirs);
  EXPECT_EQ(ann->cached()->manifest, theirs);
}

// The conditional request as the bucket sees it.
class FetchManifestFault : public ::testing::Test {
 protected:
  // The sealed text is prepared but not stored: some tests put it in the bucket, others hand it
  // out through an override.
  void SetUp() override {
    member_ = std::make_unique<Member>(bucket_.storage(), key_, "Ann");
    sealed_ = seal(testing::manifest_of({{"0123456789ab", testing::entry("a")}}));
  }
  // Uses the same key_ that the member is built with, so the member can open what this returns.
  std::string seal(const Manifest& m) const {
    auto s = encrypt(to_bytes(serialize_manifest(m)), key_);
    return to_string(s.value());
  }
  // Filters the recorded requests by method and key, so requests for other objects do not disturb
  // the counts, and keeps their order so that a test can tell the first fetch from the next.
  std::vector<testing::RecordedRequest> manifest_gets() const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : bucket_.requests()) {
      if (r.method == "GET" && bucket_.key_of(r) == kManifestKey) out.push_back(r);
    }
    return out;
  }

  MasterKey key_ = MasterKey::generate();
  FakeBucket bucket_;
  // Works on bucket_'s storage, so it is declared after the bucket and destroyed before it.
  std::unique_ptr<Member> member_;
  std::string sealed_;
};

TEST_F(FetchManifestFault, TheFirstFetchIsUnconditionalAndTheNextSendsTheStoredTag) {
  // Goes straight into the bucket. Seeding through the member would fill its cache, and the first
  // fetch would no longer be unconditional.
  bucket_.put(std::string(kManifestKey), sealed_);
  ASSERT_TRUE(fetch_manifest(member_->view()).ok());
  ASSERT_TRUE(fetch_manifest(member_->view()).ok());
  const auto gets = manifest_gets();
  ASSERT_EQ(gets.size(), 2u);
  // A request without the header reads as an empty string here.
  EXPECT_EQ(gets[0].header("if-none-match"), "");
  EXPECT_EQ(gets[1].header("if-none-match"), member_->cached()->etag);
}

TEST_F(FetchManifestFault, NotModifiedWithoutACacheIsRefused) {
  // The override answers 304 although the member sent no tag, which leaves the fetch with neither
  // a body nor a cached manifest to return.
  bucket_.set_override([](const testing::RecordedRequest&) -> std::optional<FaultResponse> {
    FaultResponse r;
    r.status = 304;
    return r;
  });
  auto fetched = fetch_manifest(member_->view());
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(text_of(fetched.error()), "S3 returned 304 but no cached manifest available");
}

TEST_F(FetchManifestFault, AStorageFailureKeepsTheCacheSoTheNextFetchIsStillConditional) {
  bucket_.put(std::string(kManifestKey), sealed_);
  ASSERT_TRUE(fetch_manifest(member_->view()).ok());
  // Copied before the failure, so that the last check compares with the tag from the successful
  // fetch.
  const std::string tag = member_->cached()->etag;

  bucket_.set_override([](const testing::RecordedRequest&) -> std::optional<FaultResponse> {
    FaultResponse r;
    r.status = 403;
    r.body = "<Error><Code>AccessDenied</Code><Message>no</Message></Error>";
    return r;
  });
  auto failed = fetch_manifest(member_->view());
  ASSERT_FALSE(failed.ok());
  // Searching backwards from position 0 matches only at the start, which makes this a prefix test;
  // the rest of the message is left open.
  EXPECT_EQ(text_of(failed.error()).rfind("S3 error: S3 operation failed: HTTP 403", 0), 0u)
      << text_of(failed.error());
  ASSERT_FALSE(member_->cache_empty());

  // Removing the override lets the bucket answer from its stored object again.
  bucket_.set_override(nullptr);
  auto again = fetch_manifest(member_->view());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(manifest_gets().back().header("if-none-match"), tag);
}

TEST_F(FetchManifestFault, AnAnswerWithoutAnEntityTagIsCachedWithAnEmptyTag) {
  // Only GET is answered here; for other methods the empty optional leaves the answer to the
  // bucket. No ETag header is set.
  bucket_.set_override([this](const testing::RecordedRequest& r) -> std::optional<FaultResponse> {
    if (r.method != "GET") return std::nullopt;
    FaultResponse a;
    a.body = sealed_;
    return a;
  });
  auto fetched = fetch_manifest_tagged(member_->view());
  ASSERT_TRUE(fetched.ok());
  // The optional holds a value, the empty string, because a manifest was in fact read.
  EXPECT_EQ(fetched->etag, std::optional<std::string>(""));
  ASSERT_FALSE(member_->cache_empty());
  EXPECT_EQ(member_->cached()->etag, "");
}

// A service that ignores If-None-Match answers 200 with the whole body: the
// cached manifest stands for it only when the answer carries the cached,
// non-empty tag (the tag names the bytes); any other answer is opened and
// read, and replaces the cache.
TEST_F(FetchManifestFault, AFullAnswerIsReadAgainUnlessItCarriesTheCachedTag) {
  const Manifest first = testing::manifest_of({{"0123456789ab", testing::entry("a")}});
  const Manifest other = testing::manifest_of({{"0123456789ac", testing::entry("b")}});
  struct Case {
    const char* what;
    std::string cached_tag;  // the tag of the answer that filled the cache
    std::string answer_tag;  // the tag of the full answer that follows
    bool answer_opens;       // whether that answer's body is `other` sealed, or noise
    bool reads_other;        // the fetch gives `other` (else the cached `first`)
  };
  // In the first row the second body is 200 'x' characters that would not open, so a successful
  // fetch proves it was not read. In the last row both tags are empty and therefore equal, yet
  // that must not count as a match: the fetch has to give `other`.
  const Case cases[] = {
      {"the cached tag again", "\"t1\"", "\"t1\"", false, false},
      {"another tag", "\"t1\"", "\"t2\"", true, true},
      {"no tag at all, twice", "", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new member per case starts with an empty cache, so the first fetch below fills it with
    // this case's tag.
    member_ = std::make_unique<Member>(bucket_.storage(), key_, "Ann");
    int gets = 0;
    const std::string first_body = seal(first);
    const std::string other_body = c.answer_opens ? seal(other) : std::string(200, 'x');
    bucket_.set_override([&](const testing::RecordedRequest& r) -> std::optional<FaultResponse> {
      if (r.method != "GET") return std::nullopt;
      FaultResponse a;
      // The counter is read before it is raised: the first GET sees 0 and gets the first body, the
      // second sees 1 and gets the other.
      const bool again = gets++ > 0;
      a.body = again ? other_body : first_body;
      const std::string& tag = again ? c.answer_tag : c.cached_tag;
      // An empty tag in the table means that the header is left out, not sent empty.
      if (!tag.empty()) a.headers.emplace_back("ETag", tag);
      return a;
    });
    ASSERT_TRUE(fetch_manifest(member_->view()).ok());
    auto fetched = fetch_manifest_shared(member_->view());
    ASSERT_TRUE(fetched.ok()) << text_of(fetched.error());
    EXPECT_EQ(*fetched->manifest, c.reads_other ? other : first);
    EXPECT_EQ(member_->cached()->manifest, c.reads_other ? other : first);
    EXPECT_EQ(member_->cached()->etag, c.reads_other ? c.answer_tag : c.cached_tag);
    // The override refers to this round's local variables, so it is removed before they go out of
    // scope.
    bucket_.set_override(nullptr);
  }
}

}  // namespace
}  // namespace tavilund
