/*
 * Checks which addresses the policy admits and how web_get deals with redirects, error statuses,
 * bodies over the cap, broken transfers and empty downloads. The address cases call check_url
 * directly, while the others fetch from a scripted server on the loopback address. That server
 * speaks plain HTTP, so the fixture has to switch allow_loopback_http on before a request can go
 * out. The server's request count shows how far web_get went before it gave up.
 */
#include "platform/web_request.hpp"

#include <gtest/gtest.h>

#include "support/fault_server.hpp"

namespace tavilund {
namespace {

using testing::FaultResponse;
using testing::FaultServer;

TEST(CheckUrl, AcceptsHttpsAndOnlyWithTheTestSeamLoopbackHttp) {
  const UrlPolicy strict;
  UrlPolicy loopback;
  loopback.allow_loopback_http = true;
  const struct {
    const char* url;
    bool strict_ok;
    bool loopback_ok;
  } cases[] = {
      {"https://releases.example.test/latest.json", true, true},
      {"HTTPS://releases.example.test/x", true, true},
      {"http://releases.example.test/latest.json", false, false},
      {"http://127.0.0.1:8080/latest.json", false, true},
      {"http://localhost:8080/latest.json", false, false},
      {"http://127.0.0.2/latest.json", false, false},
      {"http://127.0.0.1.example.test/x", false, false},
      {"file:///etc/passwd", false, false},
      {"ftp://example.test/x", false, false},
      {"not a url", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(check_url(c.url, strict).ok(), c.strict_ok);
    EXPECT_EQ(check_url(c.url, loopback).ok(), c.loopback_ok);
  }
}

class WebGetTest : public ::testing::Test {
 protected:
  WebGetTest() { options_.policy.allow_loopback_http = true; }
  FaultServer server_;
  WebGetOptions options_;
};

TEST_F(WebGetTest, RefusesARedirectToAnAddressThePolicyForbids) {
  server_.script({FaultResponse{FaultResponse::Mode::Normal,
                                302,
                                {{"Location", "http://localhost:1/elsewhere"}},
                                "",
                                {},
                                0}});
  auto got = web_get(server_.endpoint() + "/start", options_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "only https addresses are allowed");
  // The one request is "/start"; the target of the redirect is refused before it is contacted.
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(WebGetTest, StopsAfterFiveRedirectsAndReportsErrorStatuses) {
  FaultResponse loop;
  loop.status = 302;
  loop.headers = {{"Location", "/again"}};
  // With no scripted answers the second argument serves as the reply to every request, which makes
  // an endless redirect.
  server_.script({}, loop);
  auto looped = web_get(server_.endpoint() + "/start", options_);
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error(), "too many redirects");
  // The first request plus five followed redirects make six; the redirect in the sixth answer is
  // the one refused.
  EXPECT_EQ(server_.requests().size(), 6u);

  FaultResponse missing;
  missing.status = 404;
  missing.body = "not here";
  server_.script({missing});
  auto not_found = web_get(server_.endpoint() + "/x", options_);
  ASSERT_FALSE(not_found.ok());
  EXPECT_EQ(not_found.error(), "HTTP 404");
}

TEST_F(WebGetTest, CapsTheBodyAlsoWithoutAnAnnouncedLengthAndOnACutOffBody) {
  options_.max_bytes = 10;
  FaultResponse big;
  // Eleven bytes are one more than the cap of 10.
  big.body = std::string(11, 'x');
  server_.script({big});
  auto announced = web_get(server_.endpoint() + "/a", options_);
  ASSERT_FALSE(announced.ok());
  EXPECT_EQ(announced.error(), "download larger than 10 bytes");

  FaultResponse chunked;
  chunked.headers = {{"Transfer-Encoding", "chunked"}};
  // Two chunks of 6 bytes make 12, with no length announced beforehand. The first chunk fits under
  // the cap of 10, so the limit has to be applied to the running total.
  chunked.body = "6\r\nxxxxxx\r\n6\r\nxxxxxx\r\n0\r\n\r\n";
  server_.script({chunked});
  auto unannounced = web_get(server_.endpoint() + "/b", options_);
  ASSERT_FALSE(unannounced.ok());
  EXPECT_EQ(unannounced.error(), "download larger than 10 bytes");

  // Raised well above the 100-byte body, so that the cap cannot be the cause when the transfer
  // breaks off after 40 bytes.
  options_.max_bytes = 1000;
  FaultResponse cut;
  cut.mode = FaultResponse::Mode::CutBody;
  cut.body = std::string(100, 'x');
  cut.cut_after = 40;
  server_.script({cut});
  auto broken = web_get(server_.endpoint() + "/c", options_);
  EXPECT_FALSE(broken.ok());
}

TEST_F(WebGetTest, AnEmptyBodyStillStartsTheDownload) {
  server_.script({FaultResponse{}});
  // The outer optional tells whether the callback ran and the inner one holds the announced
  // length, so a start with unknown length differs from no start at all.
  std::optional<std::optional<std::uint64_t>> started;
  options_.on_start = [&](std::optional<std::uint64_t> length) { started = length; };
  auto got = web_get(server_.endpoint() + "/empty", options_);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(got->empty());
  ASSERT_TRUE(started.has_value());
  EXPECT_EQ(*started, std::optional<std::uint64_t>(0));
}

}  // namespace
}  // namespace tavilund
