// A request is sent once by the transport: a write whose reused connection
// dies after the service read it, before any answer, is not sent again by
// curl on a fresh connection (the service may have carried it out); it fails
// as a broken connection, and the caller's own retry decides.
#include <gtest/gtest.h>

#include <string>

#include "s3/http_transport.hpp"
#include "support/fault_server.hpp"

namespace tavilund {
namespace {

using namespace std::chrono_literals;
using testing::FaultResponse;
using testing::FaultServer;

TEST(SentOnce, AWriteWhoseReusedConnectionDiesIsNotSentAgainByTheTransport) {
  FaultServer server;
  FaultResponse close;
  close.mode = FaultResponse::Mode::CloseWithoutAnswer;
  // The first exchange leaves its connection open for the next one.
  server.script({testing::answer(200, "warm"), close}, testing::answer(200));
  HttpTransport t;
  HttpRequest warm;
  warm.method = "GET";
  warm.url = server.endpoint() + "/b/warm";
  ASSERT_TRUE(t.perform(warm).ok());

  const Bytes body = to_bytes(std::string_view("staged content"));
  HttpRequest put;
  put.method = "PUT";
  put.url = server.endpoint() + "/b/staged";
  put.body = ByteView(body);
  auto written = t.perform(put);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().condition, TransportCondition::ConnectionBroken);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, "staged content");
  EXPECT_EQ(server.connections_accepted(), 1u);

  // The next exchange goes on as usual.
  HttpRequest again = put;
  ASSERT_TRUE(t.perform(again).ok());
}

}  // namespace
}  // namespace tavilund
