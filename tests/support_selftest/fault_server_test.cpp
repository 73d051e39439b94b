/*
 * Checks FaultServer byte for byte over plain sockets, so that no HTTP library can hide or repair
 * what the server sends. RawClient sends literal request text and collects the reply in buffer_,
 * from which read_response() takes one message at a time and read_to_close() takes everything up
 * to the end of the connection. Each test sets up its own server with a script, a handler, a hold
 * or the defaults, then compares the raw reply and often the recorded requests.
 */
#include "support/fault_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavilund::testing {
namespace {

using namespace std::chrono_literals;
using Mode = FaultResponse::Mode;

// A bare client socket: what is sent is exactly what the test wrote.
class RawClient {
 public:
  explicit RawClient(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is kept for connected() because gtest's ASSERT macros cannot be used in a
    // constructor.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  void send(std::string_view data) {
    // send() may take only part of the data, so the loop drops what was taken and goes on.
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it SIGPIPE
    // would end the test process.
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until `done(received)` holds, the peer closes, or `timeout` passes.
  // Returns what was received; closed() tells whether the peer closed.
  template <typename Done>
  std::string read_until(Done done, std::chrono::milliseconds timeout = 60s) {
    // One deadline for the whole call: a peer that sends a byte now and then cannot extend the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The buffer is tested before the socket is read, so bytes left over from an earlier read can
    // satisfy the call at once.
    while (!done(buffer_) && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      // A timeout (0) or a poll error (-1) ends the read with closed_ still false; callers can
      // thus tell a silent peer from one that hung up.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // 0 is the peer's orderly close; a receive error such as a reset is counted as closed too.
      if (n <= 0) {
        closed_ = true;
        break;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return buffer_;
  }

  // One whole response (head and Content-Length body), taken off the buffer.
  std::string read_response(bool head_only_body = false) {
    const auto complete = [&](const std::string& b) {
      return response_size(b, head_only_body) > 0;
    };
    read_until(complete);
    const std::size_t size = response_size(buffer_, head_only_body);
    // No complete message came before the close or the timeout. Handing over the fragment lets the
    // caller's comparison show what did arrive.
    if (size == 0) return std::exchange(buffer_, std::string());
    std::string response = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return response;
  }

  std::string read_to_close() {
    // The condition never holds, so only the close or the 60 s limit ends the read.
    read_until([](const std::string&) { return false; });
    return std::exchange(buffer_, std::string());
  }

  bool closed() const { return closed_; }

 private:
  // Size of the first whole message in b, or 0 while it is incomplete. For "HTTP/1.1 200 OK",
  // "Content-Length: 6" and the body "second", the blank line is found at 34, so the size is 34 +
  // 4 + 6 = 44. The header counts only when it stands before the blank line, so body text cannot
  // pass for it. With no_body the announced length is ignored, as a reply to HEAD needs.
  static std::size_t response_size(const std::string& b, bool no_body) {
    const auto end = b.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    std::size_t length = 0;
    const auto cl = b.find("Content-Length: ");
    if (!no_body && cl != std::string::npos && cl < end)
      length = std::stoul(b.substr(cl + 16, b.find("\r\n", cl) - cl - 16));
    return b.size() >= end + 4 + length ? end + 4 + length : 0;
  }

  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  std::string buffer_;
};

TEST(FaultServer, AnswersInScriptOrderThenWithTheFallbackOnOneKeptAliveConnection) {
  FaultServer server;
  server.script({answer(503, "slow down"), answer(200, "second", {{"ETag", "\"abc\""}})},
                answer(404, "gone"));
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());

  // Four requests against a script of two: the last two must both get the fallback, which shows
  // that it is not used up. The single accepted connection shows that none of the answers closed
  // it.
  const std::vector<std::string> expected = {
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 9\r\n\r\nslow down",
      "HTTP/1.1 200 OK\r\nETag: \"abc\"\r\nContent-Length: 6\r\n\r\nsecond",
      "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
      "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
  };
  for (const auto& want : expected) {
    client.send("GET /b/k HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.read_response(), want);
  }
  EXPECT_EQ(server.connections_accepted(), 1u);
  EXPECT_EQ(server.requests().size(), expected.size());
}

TEST(FaultServer, RecordsMethodRawPathQueryLowerCasedHeadersAndBody) {
  FaultServer server;
  RawClient client(server.port());
  // The escapes %2F and %20 must come back undecoded, since a decoded slash would look like
  // another path segment. The blanks around abc must be gone from the recorded value.
  client.send(
      "PUT /bucket/a%2Fb%20c?x-id=PutObject&list-type=2 HTTP/1.1\r\n"
      "Host: 127.0.0.1\r\nX-Amz-Content-SHA256:  abc  \r\nIf-None-Match: *\r\n"
      "Content-Length: 5\r\n\r\nhello");
  client.read_response();

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.path, "/bucket/a%2Fb%20c");
  EXPECT_EQ(r.query, "x-id=PutObject&list-type=2");
  EXPECT_EQ(r.body, "hello");
  ASSERT_EQ(r.headers.size(), 4u);
  EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"x-amz-content-sha256", "abc"}));
  EXPECT_EQ(r.header("IF-NONE-MATCH"), "*");
  // A header that was not sent reads as an empty string.
  EXPECT_EQ(r.header("authorization"), "");
}

TEST(FaultServer, AnswersExpectContinueAndDecodesAChunkedBody) {
  FaultServer server;
  server.script({answer(201)});
  RawClient client(server.port());
  client.send(
      "PUT /b/k HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
      "Expect: 100-continue\r\n\r\n");
  // The body is held back until the interim answer arrives, as a client that sends Expect would
  // do.
  EXPECT_EQ(client.read_response(true), "HTTP/1.1 100 Continue\r\n\r\n");
  // Two chunks of 5 and 7 bytes make the 12-byte body. The chunk extension and the trailer are
  // there to show that neither ends up in it.
  client.send("5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nx-trailer: t\r\n\r\n");
  EXPECT_EQ(client.read_response(), "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, "hello, world");
}

TEST(FaultServer, CutsTheBodyAfterTheChosenBytesWhileAnnouncingItAll) {
  FaultServer server;
  FaultResponse cut = answer(200, "0123456789");
  // The head promises 10 bytes, 4 follow and the connection closes; the mismatch is what lets a
  // client notice a truncated body.
  cut.mode = Mode::CutBody;
  cut.cut_after = 4;
  server.script({cut});
  RawClient client(server.port());
  client.send("GET /b/k HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read_to_close(), "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123");
  EXPECT_TRUE(client.closed());
}

TEST(FaultServer, ClosesWithoutAByteWhenAskedTo) {
  FaultServer server;
  FaultResponse close;
  close.mode = Mode::CloseWithoutAnswer;
  server.script({close});
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read_to_close(), "");
  EXPECT_TRUE(client.closed());
}

TEST(FaultServer, NeverAnswersYetStopsPromptlyWithTheConnectionOpen) {
  // Held in an optional so that the test can destroy the server while the client's connection is
  // still open.
  std::optional<FaultServer> server(std::in_place);
  FaultResponse silent;
  silent.mode = Mode::NeverAnswer;
  server->script({silent});
  RawClient client(server->port());
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read_until([](const std::string& b) { return !b.empty(); }, 200ms), "");
  EXPECT_FALSE(client.closed());
  // The request was read and recorded, so the silence comes from the chosen mode and not from a
  // request that got lost.
  ASSERT_EQ(server->requests().size(), 1u);
  server.reset();  // would hang here if the silent connection kept its thread
  EXPECT_EQ(client.read_to_close(), "");
  EXPECT_TRUE(client.closed());
}

TEST(FaultServer, DelaysTheAnswerByAtLeastTheChosenTime) {
  FaultServer server;
  FaultResponse slow = answer(200, "late");
  slow.mode = Mode::Delay;
  slow.delay = 150ms;
  server.script({slow});
  RawClient client(server.port());
  // Taken before the request is sent, so the measured time covers the whole delay. Only the lower
  // bound is checked; a busy machine may take longer.
  const auto start = std::chrono::steady_clock::now();
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read_response(), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

TEST(FaultServer, HoldsRequestsUnansweredUntilReleased) {
  FaultServer server;
  server.hold(true);
  RawClient client(server.port());
  client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // Besides proving the silence, these 200 ms give the server time to read and record the request
  // that the next line counts.
  EXPECT_EQ(client.read_until([](const std::string& b) { return !b.empty(); }, 200ms), "");
  EXPECT_EQ(server.requests().size(), 1u);  // read and recorded, only not answered
  server.script({answer(204)});             // answers are chosen on release
  server.hold(false);
  EXPECT_EQ(client.read_response(true), "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST(FaultServer, SendsNoBodyForHeadOrNotModifiedButKeepsTheConnection) {
  FaultServer server;
  server.script({answer(200, "twelve bytes"), answer(304, "ignored", {{"ETag", "\"e\""}})});
  RawClient client(server.port());
  client.send("HEAD /b/k HTTP/1.1\r\nHost: x\r\n\r\n");
  // The head announces the 12 bytes of the text, but none may follow; without the flag the client
  // would wait for them. A stray body byte would stay in the buffer and spoil the comparison of
  // the next answer.
  EXPECT_EQ(client.read_response(true), "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n");
  client.send("GET /b/k HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.read_response(true), "HTTP/1.1 304 Not Modified\r\nETag: \"e\"\r\n\r\n");
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST(FaultServer, ClosesAfterAnswerWhenTheClientAsksForIt) {
  FaultServer server;
  RawClient client(server.port());
  // Nothing is scripted here, so this also pins the default answer: status 200 with an empty body.
  client.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(client.read_to_close(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(client.closed());
}

TEST(FaultServer, ServesManyConcurrentConnectionsThroughAHandler) {
  FaultServer server;
  // The handler echoes the path without its slash: /17 is answered with the body 17 and a length
  // of 2. As each client asks for another number, an answer sent to the wrong connection is
  // noticed.
  server.set_handler(
      [](const RecordedRequest& r, std::size_t) { return answer(200, r.path.substr(1)); });
  constexpr int kClients = 48;
  // Atomic because all client threads add to it; matches are counted here and checked once after
  // the joins.
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      RawClient client(server.port());
      client.send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
      const std::string body = std::to_string(i);
      if (client.read_response() ==
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)
        ++right;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), kClients);
  EXPECT_EQ(server.connections_accepted(), static_cast<std::size_t>(kClients));
}

}  // namespace
}  // namespace tavilund::testing
