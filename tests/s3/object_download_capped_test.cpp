/*
 * Drives get_object_capped, which returns an object's length together with its bytes when they fit
 * under a given cap, and the length alone when they do not. One fixture writes objects into a moto
 * bucket of its own with put_object and reads them back. The other scripts a FaultServer, so that
 * headers, framing and broken bodies are exact. The fault tests also count requests, because the
 * result alone does not show how a length was learned.
 */
#include "s3/object_store.hpp"

#include <gtest/gtest.h>

#include "storage_test_util.hpp"

namespace tavilund {
namespace {

using testing::answer;

// The values run 7, 38, 69 and so on modulo 256, so neighbouring bytes differ and a shifted or
// repeated piece of a body would not compare equal.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

class CappedDownloadMoto : public ::testing::Test {
 protected:
  CappedDownloadMoto()
      : bucket_(testing::MotoServer::shared().create_bucket()),
        storage_(testing::moto_storage(bucket_, testing::MotoServer::shared().admin(),
                                       testing::answered_options())) {}
  // Must stay ahead of storage_: members are initialised in declaration order, and the handle is
  // built from this name.
  std::string bucket_;
  S3Storage storage_;
};

TEST_F(CappedDownloadMoto, ObjectsUpToTheCapArriveWholeAndLargerOnesOnlyReportTheirLength) {
  // The cap is inclusive: 1000 bytes still arrive whole, while 1001 bytes give over_cap, length
  // 1001 and an empty body.
  constexpr std::uint64_t kCap = 1000;
  struct Case {
    std::size_t size;
    bool over;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{999, false}, Case{1000, false},
                       Case{1001, true}, Case{70'000, true}}) {
    const std::string key = ".tavilund/files/size" + std::to_string(c.size);
    const Bytes body = pattern(c.size);
    ASSERT_TRUE(put_object(storage_, key, body, false).ok());
    auto got = get_object_capped(storage_, key, kCap);
    ASSERT_TRUE(got.ok()) << c.size << ": " << display(got.error());
    EXPECT_EQ(got->over_cap, c.over) << c.size;
    EXPECT_EQ(got->length, c.size);
    EXPECT_EQ(got->body, c.over ? Bytes{} : body) << c.size;
  }
}

TEST_F(CappedDownloadMoto, AMissingObjectIsNotFoundWithItsKey) {
  auto got = get_object_capped(storage_, ".tavilund/files/000000000000", 10);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(display(got.error()), "Object not found: .tavilund/files/000000000000");
}

class CappedDownloadFault : public ::testing::Test {
 protected:
  // Declared before storage_, which is built from it, and therefore also destroyed after it.
  testing::FaultServer server_;
  S3Storage storage_{testing::fault_storage(server_, testing::answered_options())};
};

TEST_F(CappedDownloadFault, AnAnnouncedLengthOverTheCapStopsTheReadBeforeItsBody) {
  // The body never comes: only the announced length can end this read in time.
  testing::FaultResponse stalled = answer(200, std::string(64, 'x'));
  stalled.mode = testing::FaultResponse::Mode::StallBody;
  stalled.headers.emplace_back("Content-Length", "314572800");
  server_.script({stalled});
  auto got = get_object_capped(storage_, "k", 10);
  ASSERT_TRUE(got.ok()) << display(got.error());
  EXPECT_TRUE(got->over_cap);
  EXPECT_EQ(got->length, 314'572'800u);
  EXPECT_TRUE(got->body.empty());
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("range"), "") << "a range would be ignored by some";
}

TEST_F(CappedDownloadFault, AnUnannouncedBodyIsCutOnePastTheCapAndItsLengthAskedOfAHead) {
  // A chunked answer of 12 bytes: no length until the last chunk.
  testing::FaultResponse chunked = answer(200, "c\r\nxxxxxxxxxxxx\r\n0\r\n\r\n");
  chunked.headers.emplace_back("Transfer-Encoding", "chunked");
  // The chunk size "c" is hexadecimal for 12. Passing the cap of 10 shows only that the object is
  // too large, so the exact length comes from the HEAD answer scripted second.
  server_.script({chunked, answer(200, "", {{"Content-Length", "12"}})});
  auto got = get_object_capped(storage_, "k", 10);
  ASSERT_TRUE(got.ok()) << display(got.error());
  EXPECT_TRUE(got->over_cap);
  EXPECT_EQ(got->length, 12u);
  ASSERT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(server_.requests()[1].method, "HEAD");
}

TEST_F(CappedDownloadFault, ABodyWithinTheCapArrivesWholeAndABrokenOneFailsAfterTheRetries) {
  server_.script({answer(200, std::string(10, 'y'))});
  auto within = get_object_capped(storage_, "k", 10);
  ASSERT_TRUE(within.ok()) << display(within.error());
  EXPECT_FALSE(within->over_cap);
  EXPECT_EQ(to_string(within->body), std::string(10, 'y'));

  testing::FaultResponse cut = answer(200, std::string(8, 'z'));
  cut.mode = testing::FaultResponse::Mode::CutBody;
  cut.cut_after = 3;
  // With an empty list, the second argument answers each request. Its 8 bytes would fit the cap,
  // so the failure comes from the cut after 3 bytes and not from the size.
  server_.script({}, cut);
  // The server still holds the request of the first half, so only the difference counts the three
  // attempts.
  const std::size_t before = server_.requests().size();
  auto broken = get_object_capped(storage_, "k", 10);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(server_.requests().size() - before, 3u);
}

}  // namespace
}  // namespace tavilund
