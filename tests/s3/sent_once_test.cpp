// A request is sent once by the transport: a write whose reused connection
// dies after the service read it, before any answer, is not sent again by
// curl on a fresh connection (the service may have carried it out); it fails
// as a broken connection, and the caller's own retry decides.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/scripted_body.hpp"
#include "s3/http_transport.hpp"
#include "support/fault_server.hpp"

namespace tavilund {
namespace {

using namespace std::chrono_literals;
using testing::FaultResponse;
using testing::FaultServer;

// One round: a warm exchange leaves its connection open, and the PUT that
// follows on it meets a service that closes without answering. Returns how
// many connections the service accepted (1: the PUT went on the reused one
// and curl opened none to send it again). `streamed`: the body is made as
// it is sent, and no second pass of it is opened.
std::size_t put_over_a_dying_reused_connection(bool streamed = false) {
  FaultServer server;
  FaultResponse close;
  close.mode = FaultResponse::Mode::CloseWithoutAnswer;
  server.script({testing::answer(200, "warm"), close}, testing::answer(200));
  HttpTransport t;
  HttpRequest warm;
  warm.method = "GET";
  warm.url = server.endpoint() + "/b/warm";
  EXPECT_TRUE(t.perform(warm).ok());

  const Bytes body = to_bytes(std::string_view("staged content"));
  const testing::ScriptedBody source(body);
  HttpRequest put;
  put.method = "PUT";
  put.url = server.endpoint() + "/b/staged";
  put.body = ByteView(body);
  if (streamed) put.source = &source;
  auto written = t.perform(put);
  EXPECT_FALSE(written.ok());
  if (!written.ok()) {
    EXPECT_EQ(written.error().condition, TransportCondition::ConnectionBroken);
  }
  const auto requests = server.requests();
  EXPECT_EQ(requests.size(), 2u);
  if (requests.size() == 2) {
    EXPECT_EQ(requests[1].method, "PUT");
    EXPECT_EQ(requests[1].body, "staged content");
  }

  const std::size_t connections = server.connections_accepted();
  if (streamed) {
    EXPECT_EQ(source.passes(), 1);
  }

  // The next exchange goes on as usual.
  HttpRequest again = put;
  EXPECT_TRUE(t.perform(again).ok());
  return connections;
}

// Every round sends the PUT once. curl may open a fresh connection before it
// asks to rewind the body (which is refused), so a round is repeated until
// one shows the reused connection alone.
TEST(SentOnce, AWriteWhoseReusedConnectionDiesIsNotSentAgainByTheTransport) {
  bool reused_alone = false;
  for (int round = 0; round < 5 && !reused_alone && !HasFailure(); ++round) {
    reused_alone = put_over_a_dying_reused_connection() == 1;
  }
  EXPECT_TRUE(reused_alone);
}

// Whether curl opens a fresh connection before it asks to rewind depends on
// when it sees the old one die; what counts here is that no second pass of
// the body is opened and no second whole request reaches the service.
TEST(SentOnce, AStreamedWriteWhoseReusedConnectionDiesIsNotSentAgainByTheTransport) {
  EXPECT_LE(put_over_a_dying_reused_connection(true), 2u);
}

}  // namespace
}  // namespace tavilund
