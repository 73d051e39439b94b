// The storage client against Ceph RGW, a real S3 engine that checks
// signatures, payload hashes and conditional writes strictly. Skipped when the
// gateway is not available here.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "s3/bucket_access.hpp"
#include "s3/object_store.hpp"
#include "s3/test_connection.hpp"
#include "s3/write_conditions.hpp"
#include "storage_test_util.hpp"
#include "support/read_limit.hpp"
#include "support/rgw.hpp"

namespace tavilund {
namespace {

class RgwConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    rgw_ = testing::CephRgw::shared();
    // The skip returns from SetUp at once and keeps the test body from running, so the empty
    // storage_ is never dereferenced.
    if (rgw_ == nullptr) GTEST_SKIP() << testing::CephRgw::unavailable_reason();
    bucket_ = rgw_->create_bucket();
    storage_.emplace(storage_as(rgw_->account()));
  }
  S3Storage storage_as(const testing::S3Account& account,
                       PayloadSigning signing = PayloadSigning::WhereUnguarded) const {
    // Reads rgw_ and bucket_, so SetUp must have set both before the first call. Each call builds
    // a separate client on the same bucket, which lets a test vary the account or the signing and
    // leave storage() alone.
    S3ClientOptions options = testing::answered_options();
    options.payload_signing = signing;
    return build_s3_client(ConnectionParams{rgw_->endpoint(), bucket_, account.access_key,
                                            account.secret_key, rgw_->region()},
                           options);
  }
  const S3Storage& storage() const { return *storage_; }

  // Points to the shared gateway, which the fixture uses but does not delete.
  testing::CephRgw* rgw_ = nullptr;
  std::string bucket_;
  std::optional<S3Storage> storage_;
};

TEST_F(RgwConformance, KeysWithEveryKindOfCharacterAreSignedAndStoredAsGiven) {
  // Each key would go astray under some careless encoding: "pct%20sign" must have its percent sign
  // escaped or it comes back with a space, "p//q" must keep its empty segment, and "q?r#s" would
  // end the path at the question mark. The bytes in the third key are one UTF-8 character.
  const std::string keys[] = {
      ".tavilund/manifest.enc",
      "files/a b+c=d&e:f,g;h@i$j",
      "x/\xE1\x88\xB4/~y",
      "p//q",
      "pct%20sign",
      "brackets[1](2)!'*",
      "q?r#s",
  };
  for (const std::string& key : keys) {
    const Bytes body = to_bytes("body of " + key);
    auto written = put_object(storage(), key, body, false);
    ASSERT_TRUE(written.ok()) << key << ": " << display(written.error());
    auto read = get_object(storage(), key, kTestReadLimit);
    ASSERT_TRUE(read.ok()) << key << ": " << display(read.error());
    EXPECT_EQ(*read, body) << key;
  }
  // Reading back by key could hide an encoding mistake made the same way twice; the listing shows
  // the name the gateway actually stored.
  auto listed = list_prefix(storage(), "");
  ASSERT_TRUE(listed.ok()) << display(listed.error());
  std::vector<std::string> listed_keys;
  for (const auto& o : *listed) listed_keys.push_back(o.key);
  for (const std::string& key : keys) {
    EXPECT_NE(std::find(listed_keys.begin(), listed_keys.end(), key), listed_keys.end()) << key;
  }
}

// Bodies go with their payload hash, which the gateway checks, or (to this
// machine's gateway, by default) as UNSIGNED-PAYLOAD, which it takes as is.
TEST_F(RgwConformance, LargeAndEmptyBodiesCarryTheirPayloadHash) {
  Bytes big(3 * 1024 * 1024 + 17);
  // The pattern repeats every 251 bytes, which does not divide the usual power-of-two block sizes,
  // so swapped or repeated blocks would show in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
  for (const PayloadSigning signing : {PayloadSigning::Always, PayloadSigning::WhereUnguarded}) {
    const S3Storage s = storage_as(rgw_->account(), signing);
    ASSERT_TRUE(put_object(s, "big", big, false).ok());
    EXPECT_EQ(*get_object(s, "big", kTestReadLimit), big);
    ASSERT_TRUE(put_object(s, "empty", {}, false).ok());
    EXPECT_TRUE(get_object(s, "empty", kTestReadLimit)->empty());
    // The quirk stays unset in both modes, so the gateway took the bodies without the client
    // having to note a demand for signed ones.
    EXPECT_FALSE(s.client().quirks().has(ServiceQuirks::Quirk::SignedPayloads));
  }
}

TEST_F(RgwConformance, AWrongSecretIsRefused) {
  // A copy, so the altered secret does not reach the shared gateway's own account.
  testing::S3Account wrong = rgw_->account();
  wrong.secret_key += "x";
  auto r = head_object(storage_as(wrong), "k");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(testing::failure_text(r.error()), testing::http_text(403, testing::kDenied));
}

TEST_F(RgwConformance, MissingObjectsAreNotFoundOrAbsent) {
  // A read reports a missing object as an error naming the key, while a probe reports it as a
  // successful answer with exists false. A conditional read without a tag behaves like the plain
  // read.
  EXPECT_EQ(display(get_object(storage(), "nope", kTestReadLimit).error()),
            "Object not found: nope");
  EXPECT_FALSE(head_object(storage(), "nope")->exists);
  EXPECT_EQ(display(get_object_if_changed(storage(), "nope", std::nullopt, kTestReadLimit).error()),
            "Object not found: nope");
}

TEST_F(RgwConformance, ConditionalReadsAnswerNotModifiedForTheCurrentTag) {
  ASSERT_TRUE(put_object(storage(), ".tavilund/manifest.enc", to_bytes("v1"), false).ok());
  auto first =
      get_object_if_changed(storage(), ".tavilund/manifest.enc", std::nullopt, kTestReadLimit);
  ASSERT_TRUE(first.ok());
  // Kept as a string of its own because the string_view passed to the next read points into it.
  const std::string tag = first->modified().etag;
  auto same = get_object_if_changed(storage(), ".tavilund/manifest.enc", std::string_view(tag),
                                    kTestReadLimit);
  ASSERT_TRUE(same.ok());
  EXPECT_TRUE(same->not_modified());
}

TEST_F(RgwConformance, CreateOnlyWritesHaveOneWinnerAmongManyWriters) {
  // Every writer must end in one of the two counters: any other error is counted in neither, and
  // the sum then falls short of 16.
  constexpr int kWriters = 16;
  std::atomic<int> won{0};
  std::atomic<int> conflicts{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    // i is captured by value because the loop changes it while the threads run; the counters are
    // shared by reference and are atomic for that reason.
    threads.emplace_back([&, i] {
      auto r =
          put_object(storage(), ".tavilund/manifest.lock", to_bytes(fmt::format("w{}", i)), true);
      if (r.ok()) {
        won.fetch_add(1);
      } else if (r.error().is_conflict()) {
        conflicts.fetch_add(1);
      }
    });
  }
  // The joins come before the counters are read, and before the locals the threads refer to go out
  // of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), 1);
  EXPECT_EQ(conflicts.load(), kWriters - 1);
}

TEST_F(RgwConformance, IfMatchWritesLearnTheBareTagForm) {
  auto created = put_object_if_absent(storage(), "m", to_bytes("v1"));
  ASSERT_TRUE(created.ok()) << display(created.error());
  EXPECT_EQ(*created, ConditionalWrite::Written);
  // The object now exists, so a second create-only write must be a conflict and must not replace
  // "v1".
  EXPECT_TRUE(put_object_if_absent(storage(), "m", to_bytes("v1b")).error().is_conflict());

  const std::string tag = head_object(storage(), "m")->etag;
  auto matched = put_object_if_match(storage(), "m", to_bytes("v2"), tag);
  ASSERT_TRUE(matched.ok()) << display(matched.error());
  EXPECT_EQ(*matched, ConditionalWrite::Written);
  EXPECT_EQ(to_string(*get_object(storage(), "m", kTestReadLimit)), "v2");
  // The gateway matches If-Match only against the bare tag.
  EXPECT_TRUE(storage().client().quirks().has(ServiceQuirks::Quirk::BareIfMatchTag));

  // tag still belongs to "v1", and the object holds "v2" by now. Having learned the bare form, the
  // client must still report a real mismatch as a conflict and leave the content untouched.
  auto stale = put_object_if_match(storage(), "m", to_bytes("v3"), tag);
  ASSERT_FALSE(stale.ok());
  EXPECT_TRUE(stale.error().is_conflict());
  EXPECT_EQ(to_string(*get_object(storage(), "m", kTestReadLimit)), "v2");
}

// A check-in copies its staged content over the blob on the gateway: the
// copy keeps the source's tag (what a copy without an answer is judged by),
// and a copy whose source is gone copies nothing. The gateway ignores the
// copy's source condition, which is why a staged key is never written twice.
TEST_F(RgwConformance, CopiesKeepTheSourcesTagAndFindNothingOnceTheSourceIsGone) {
  ASSERT_TRUE(put_object(storage(), "staged", to_bytes("new content"), false).ok());
  ASSERT_TRUE(put_object(storage(), "blob", to_bytes("old content"), false).ok());
  const std::string source_tag = head_object(storage(), "staged")->etag;

  auto copied = copy_object(storage(), "staged", "blob", source_tag);
  ASSERT_TRUE(copied.ok()) << display(copied.error());
  // Tags are compared bare, since the copy's answer and a probe may quote them differently.
  EXPECT_EQ(bare_etag(copied->etag), bare_etag(source_tag));
  EXPECT_EQ(bare_etag(head_object(storage(), "blob")->etag), bare_etag(source_tag));
  EXPECT_EQ(to_string(*get_object(storage(), "blob", kTestReadLimit)), "new content");

  // With the source gone the copy must fail as not found, and the target must keep the content of
  // the earlier copy.
  ASSERT_TRUE(delete_object(storage(), "staged").ok());
  auto gone = copy_object(storage(), "staged", "blob", source_tag);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.error().is_not_found()) << display(gone.error());
  EXPECT_EQ(to_string(*get_object(storage(), "blob", kTestReadLimit)), "new content");
}

// The gateway keeps the create-only and If-Match conditions of a PUT (the
// probe learns nothing), and ignores If-Match on a delete: there a lock
// delete keeps only the window of its read.
TEST_F(RgwConformance, WriteConditionsAreKeptAndDeleteConditionsIgnored) {
  (void)measure_write_conditions(storage());
  // The flags do not share a direction: the first two mark a condition the service lacks, the
  // third one it honours. All three unset therefore means that write conditions hold and delete
  // conditions do not.
  EXPECT_FALSE(storage().client().quirks().has(ServiceQuirks::Quirk::NoCreateOnlyWrites));
  EXPECT_FALSE(storage().client().quirks().has(ServiceQuirks::Quirk::NoIfMatchWrites));
  EXPECT_FALSE(storage().client().quirks().has(ServiceQuirks::Quirk::KeepsDeleteConditions));

  ASSERT_TRUE(put_object(storage(), "lock", to_bytes("a"), false).ok());
  // The tag has the usual shape but is not that of "a", so a service that honoured the condition
  // would have refused this delete.
  auto deleted = delete_object_if_match(storage(), "lock", "\"0123456789abcdef0123456789abcdef\"");
  ASSERT_TRUE(deleted.ok()) << display(deleted.error());
  EXPECT_FALSE(head_object(storage(), "lock")->exists);
}

TEST_F(RgwConformance, ListingsPageWithContinuationTokens) {
  // The gateway pages by 1,000: 1,010 objects need two pages.
  constexpr int kObjects = 1010;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      // Each thread takes every sixteenth index from its own number on, so each object is written
      // exactly once: thread 0 writes 0, 16, up to 1008, and thread 2 ends at 994.
      for (int i = t; i < kObjects; i += 16) {
        if (!put_object(storage(), fmt::format(".tavilund/files/{:04}", i), to_bytes("x"), false)
                 .ok()) {
          // Failures are counted and asserted after the joins, because a fatal assertion inside a
          // thread would end only that thread's function, not the test.
          failures.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(failures.load(), 0);
  // A neighbour outside the listed prefix, which must not raise the count above 1,010.
  ASSERT_TRUE(put_object(storage(), ".tavilund/locks/x.lock", to_bytes("x"), false).ok());
  auto listed = list_prefix(storage(), ".tavilund/files/");
  ASSERT_TRUE(listed.ok()) << display(listed.error());
  ASSERT_EQ(listed->size(), static_cast<std::size_t>(kObjects));
  for (int i = 0; i < kObjects; ++i) {
    // The four padded digits make byte order follow i, so this also shows that the second page was
    // appended after the first.
    EXPECT_EQ((*listed)[static_cast<std::size_t>(i)].key, fmt::format(".tavilund/files/{:04}", i));
    EXPECT_TRUE((*listed)[static_cast<std::size_t>(i)].last_modified);
  }
}

TEST_F(RgwConformance, TheAccessTestAndTheCommandPass) {
  ASSERT_TRUE(test_bucket_access(storage()).ok());
  // The access test must leave the bucket without its own test object.
  EXPECT_FALSE(head_object(storage(), std::string(kConnectionTestKey))->exists);
  // The command takes the parameters rather than the fixture's storage, so its result does not
  // rest on anything storage() learned earlier.
  auto r =
      run_test_connection(ConnectionParams{rgw_->endpoint(), bucket_, rgw_->account().access_key,
                                           rgw_->account().secret_key, rgw_->region()});
  ASSERT_TRUE(r.ok()) << display(r.error());
  // The gateway keeps create-only and If-Match writes (the latter in the bare
  // tag form, which the probe finds).
  EXPECT_EQ(r->write_checks, WriteChecks::Kept);
}

TEST_F(RgwConformance, AMissingBucketIsAFailureForWritesAndListings) {
  // The account is the valid one and only the bucket is absent, so the refusal is a 404 and not a
  // matter of access.
  const S3Storage missing = build_s3_client(
      ConnectionParams{rgw_->endpoint(), "no-such-bucket-tavilund", rgw_->account().access_key,
                       rgw_->account().secret_key, rgw_->region()},
      testing::answered_options());
  auto listed = list_prefix(missing, "");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(testing::failure_text(listed.error()), testing::http_text(404, testing::kNotFound404));
  ::testing::internal::CaptureStderr();
  // Standard error is captured around the write and discarded, to keep its output out of the test
  // log.
  auto written = put_object(missing, "k", to_bytes("x"), false);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(written.ok());
  // A missing bucket has to come out as a failed operation.
  EXPECT_TRUE(written.error().is_operation_failed());
}

}  // namespace
}  // namespace tavilund
