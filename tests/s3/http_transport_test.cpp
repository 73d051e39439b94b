#include "s3/http_transport.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "storage_test_util.hpp"
#include "support/self_signed_tls.hpp"

namespace tavilund {
namespace {

using namespace std::chrono_literals;
using testing::FaultResponse;
using testing::FaultServer;

// A GET with `timeout` as both limits: the production attempt limit unless a
// case needs a held answer to time out.
HttpRequest get(const FaultServer& server, std::string path,
                std::chrono::milliseconds timeout = 15s) {
  HttpRequest r;
  r.method = "GET";
  r.url = server.endpoint() + path;
  r.wait = WaitLimits{timeout, timeout};
  return r;
}

TEST(HttpTransport, CurlCodesMapToOneConditionEach) {
  struct Case {
    CURLcode code;
    bool headers;
    TransportCondition expected;
  };
  using T = TransportCondition;
  const Case cases[] = {
      {CURLE_OK, false, T::Answered},
      {CURLE_OPERATION_TIMEDOUT, false, T::Timeout},
      {CURLE_OPERATION_TIMEDOUT, true, T::BodyBroken},
      {CURLE_PARTIAL_FILE, true, T::BodyBroken},
      {CURLE_COULDNT_RESOLVE_HOST, false, T::ResolveFailed},
      {CURLE_COULDNT_CONNECT, false, T::ConnectFailed},
      {CURLE_PEER_FAILED_VERIFICATION, false, T::TlsFailed},
      {CURLE_SSL_CONNECT_ERROR, false, T::TlsFailed},
      {CURLE_GOT_NOTHING, false, T::ConnectionBroken},
      {CURLE_RECV_ERROR, false, T::ConnectionBroken},
      {CURLE_SEND_ERROR, false, T::ConnectionBroken},
      {CURLE_WEIRD_SERVER_REPLY, false, T::Malformed},
      {CURLE_UNSUPPORTED_PROTOCOL, false, T::NotBuilt},
      {CURLE_URL_MALFORMAT, false, T::NotBuilt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(condition_for_curl_code(c.code, c.headers), c.expected) << c.code;
  }
}

TEST(HttpTransport, AnAnswerCarriesStatusLowerCasedHeadersAndBody) {
  FaultServer server;
  server.script({testing::answer(404, "gone", {{"ETag", "\"t\""}, {"X-Amz-Request-Id", "R"}})});
  HttpTransport t;
  auto r = t.perform(get(server, "/b/k"));
  ASSERT_TRUE(r.ok()) << r.error().description;
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(to_string(r->body), "gone");
  ASSERT_NE(r->find_header("etag"), nullptr);
  EXPECT_EQ(*r->find_header("etag"), "\"t\"");
  EXPECT_EQ(*r->find_header("x-amz-request-id"), "R");
}

TEST(HttpTransport, ThePathIsSentExactlyAndNoExpectHeaderGoesWithABody) {
  FaultServer server;
  HttpTransport t;
  HttpRequest put;
  put.method = "PUT";
  put.url = server.endpoint() + "/b/a/../c//d/./e";
  const Bytes body(200'000, 7);
  put.body = body;
  put.headers = {{"host", "example"}, {"x-one", "1"}};
  auto r = t.perform(put);
  ASSERT_TRUE(r.ok()) << r.error().description;
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[0].path, "/b/a/../c//d/./e");
  EXPECT_EQ(reqs[0].header("expect"), "");
  EXPECT_EQ(reqs[0].header("host"), "example");
  EXPECT_EQ(reqs[0].header("x-one"), "1");
  EXPECT_EQ(reqs[0].body.size(), body.size());
  EXPECT_EQ(reqs[0].header("content-length"), "200000");
}

TEST(HttpTransport, AnEmptyPutStillSendsAZeroLength) {
  FaultServer server;
  HttpTransport t;
  HttpRequest put;
  put.method = "PUT";
  put.url = server.endpoint() + "/b/empty";
  ASSERT_TRUE(t.perform(put).ok());
  EXPECT_EQ(server.requests().at(0).header("content-length"), "0");
}

TEST(HttpTransport, ABodyCutAfterTheHeadersIsABrokenBodyWithThePartRead) {
  FaultServer server;
  server.script({testing::cut_body(200, "0123456789", 4)});
  HttpTransport t;
  auto r = t.perform(get(server, "/b/k"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().condition, TransportCondition::BodyBroken);
  EXPECT_EQ(r.error().partial.status, 200);
  EXPECT_EQ(to_string(r.error().partial.body), "0123");
  EXPECT_NE(r.error().description.find("curl error 18"), std::string::npos)
      << r.error().description;
}

TEST(HttpTransport, SilenceEndsAtTheTimeoutAndAClosedConnectionIsBroken) {
  FaultServer server;
  FaultResponse close;
  close.mode = FaultResponse::Mode::CloseWithoutAnswer;
  server.script({testing::never_answer(), close});
  HttpTransport t;
  auto silent = t.perform(get(server, "/b/k", 150ms));
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().condition, TransportCondition::Timeout);
  EXPECT_EQ(silent.error().partial.status, 0);
  auto closed = t.perform(get(server, "/b/k"));
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().condition, TransportCondition::ConnectionBroken);
}

// The limits bound waiting, not transferring: bodies that keep moving take as
// long as they need, both ways, while a stall ends the exchange at the stall
// limit whether the answer's headers came or not. The paced server moves a
// few bytes many times a second, far inside the limits however loaded the
// machine; the stalls are held answers.
TEST(HttpTransport, TransfersThatKeepMovingOutlastTheLimitsAndAStallEndsThem) {
  constexpr auto kLimit = 3s;
  FaultServer server(1'000'000);  // 1 MB/s: 4 MB take at least 4 s, more than the limit
  const Bytes upload(4'000'000, 'u');
  const std::string download(4'000'000, 'd');
  server.script({testing::answer(200), testing::answer(200, download)});
  HttpTransport t;
  HttpRequest put;
  put.method = "PUT";
  put.url = server.endpoint() + "/b/slow-up";
  put.body = upload;
  put.wait = WaitLimits{kLimit, kLimit};
  auto started = std::chrono::steady_clock::now();
  auto up = t.perform(put);
  ASSERT_TRUE(up.ok()) << up.error().description;
  EXPECT_EQ(up->status, 200);
  EXPECT_EQ(server.requests().at(0).body.size(), upload.size());
  // The pace really made each transfer outlast the limits.
  EXPECT_GT(std::chrono::steady_clock::now() - started, kLimit);
  started = std::chrono::steady_clock::now();
  auto down = t.perform(get(server, "/b/slow-down", kLimit));
  ASSERT_TRUE(down.ok()) << down.error().description;
  EXPECT_EQ(down->body.size(), download.size());
  EXPECT_GT(std::chrono::steady_clock::now() - started, kLimit);

  // Nothing but the stall limit can end these: the answer is never finished
  // (the test would hang past its own limit if the stall were not cut).
  FaultServer stalling;
  FaultResponse stall;
  stall.mode = FaultResponse::Mode::StallBody;
  stall.body = std::string(1000, 's');
  stall.cut_after = 10;
  stalling.script({testing::never_answer(), stall});
  for (const bool headers_first : {false, true}) {
    const auto begun = std::chrono::steady_clock::now();
    auto r = t.perform(get(stalling, "/b/stall", 300ms));
    const auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().condition,
              headers_first ? TransportCondition::BodyBroken : TransportCondition::Timeout);
    EXPECT_EQ(r.error().description, "timeout: no data moved for 300 ms");
    EXPECT_GE(took, 300ms);
    EXPECT_GE(r.error().waited, 300ms);
  }
}

TEST(HttpTransport, OnlyHttpAndHttpsAreSpoken) {
  HttpTransport t;
  HttpRequest r;
  r.method = "GET";
  r.url = "file:///etc/hostname";
  auto result = t.perform(r);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().condition, TransportCondition::NotBuilt);
}

TEST(HttpTransport, TlsPeersAreVerified) {
  auto server = testing::SelfSignedTlsServer::start();
  if (!server.ok()) GTEST_SKIP() << server.error();
  HttpTransport t;
  HttpRequest r;
  r.method = "GET";
  r.url = server->endpoint() + "/";
  r.wait = WaitLimits{15s, 15s};
  auto result = t.perform(r);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().condition, TransportCondition::TlsFailed) << result.error().description;
  EXPECT_NE(result.error().description.find("curl error 60"), std::string::npos)
      << result.error().description;
}

TEST(HttpTransport, SequentialRequestsReuseOneConnection) {
  FaultServer server;
  HttpTransport t;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(t.perform(get(server, "/b/k")).ok());
  EXPECT_EQ(server.connections_accepted(), 1u);
  EXPECT_EQ(t.stats().transfers, 10u);
  EXPECT_EQ(t.stats().new_connections, 1u);
}

TEST(HttpTransport, ConcurrentRequestsRunSideBySideAndKeepTheirConnections) {
  FaultServer server;
  server.hold(true);
  HttpTransport t;
  constexpr int kThreads = 32;
  constexpr int kRounds = 5;
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kRounds; ++n) {
        if (t.perform(get(server, "/b/k", 120s)).ok()) ok.fetch_add(1);
      }
    });
  }
  // All 32 first requests are in flight at once before any is answered (the
  // held ones wait far longer than all of them take to arrive).
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (server.requests().size() < kThreads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kThreads));
  server.hold(false);
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), kThreads * kRounds);
  EXPECT_LE(server.connections_accepted(), static_cast<std::size_t>(kThreads));
  EXPECT_EQ(t.stats().new_connections, server.connections_accepted());
}

// A server that answers as the gateways do that keep Nagle's algorithm on:
// the headers in one write, the body in a second one, which the system then
// holds until the first is acknowledged. It serves one connection and keeps
// the port its peer used.
class SplitAnswerServer {
 public:
  SplitAnswerServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SplitAnswerServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    if (conn_ >= 0) ::close(conn_);
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int peer_port() const { return peer_port_.load(); }

 private:
  void serve() {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    conn_ = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &len);
    if (conn_ < 0) return;
    peer_port_ = ntohs(peer.sin_port);
    std::string in;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(conn_, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      in.append(chunk, static_cast<std::size_t>(n));
      for (auto end = in.find("\r\n\r\n"); end != std::string::npos; end = in.find("\r\n\r\n")) {
        in.erase(0, end + 4);
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
        if (::send(conn_, head.data(), head.size(), MSG_NOSIGNAL) < 0) return;
        if (::send(conn_, "hello", 5, MSG_NOSIGNAL) < 0) return;
      }
    }
  }

  int listener_ = -1;
  int conn_ = -1;
  int port_ = 0;
  std::atomic<int> peer_port_{0};
  std::thread thread_;
};

// The descriptor of this process's TCP socket bound to local port `port`.
int socket_with_local_port(int port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in at{};
    socklen_t len = sizeof at;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0 &&
        at.sin_family == AF_INET && ntohs(at.sin_port) == port) {
      return fd;
    }
  }
  return -1;
}

// Linux delays its ACKs once a connection goes back and forth (requests and
// answers), and such a server's small answers would each wait for that
// delay: the transport acknowledges what it read at once, so its connection
// is left in quick-ACK mode after every answer.
TEST(HttpTransport, ConnectionsAcknowledgeWhatTheyReadAtOnce) {
  SplitAnswerServer server;
  HttpTransport t;
  for (int i = 0; i < 6; ++i) {
    HttpRequest r;
    r.method = "GET";
    r.url = server.endpoint() + "/b/k";
    auto answer = t.perform(r);
    ASSERT_TRUE(answer.ok()) << answer.error().description;
    EXPECT_EQ(to_string(answer->body), "hello");
  }
  EXPECT_EQ(t.stats().new_connections, 1u);
  const int fd = socket_with_local_port(server.peer_port());
  ASSERT_GE(fd, 0);
  int quick = 0;
  socklen_t len = sizeof quick;
  ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &quick, &len), 0);
  EXPECT_EQ(quick, 1);
}

}  // namespace
}  // namespace tavilund
