#include "s3/endpoint.hpp"

#include <gtest/gtest.h>

namespace tavilund {
namespace {

struct Accepted {
  const char* text;
  const char* origin;
  const char* host_header;
  const char* base;
  bool guarded;  // a body cannot be changed on its way (https, or this machine)
};

TEST(Endpoint, UsableUrlsGiveOriginHostAndBase) {
  const Accepted cases[] = {
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000", "127.0.0.1:9000", "", true},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000", "127.0.0.1:9000", "", true},
      {"https://s3.example.com", "https://s3.example.com", "s3.example.com", "", true},
      {"https://s3.example.com:443", "https://s3.example.com:443", "s3.example.com", "", true},
      {"HTTP://host:80/", "http://host:80", "host", "", false},
      {"http://[::1]:9000", "http://[::1]:9000", "[::1]:9000", "", true},
      {"http://h/base/path/", "http://h", "h", "/base/path", false},
      {"http://h/a%20b", "http://h", "h", "/a%20b", false},
      {"http://localhost:7480", "http://localhost:7480", "localhost:7480", "", true},
      {"http://127.8.9.10", "http://127.8.9.10", "127.8.9.10", "", true},
      {"http://127.0.0.1.example.com", "http://127.0.0.1.example.com", "127.0.0.1.example.com", "",
       false},
      {"http://10.0.0.5:9000", "http://10.0.0.5:9000", "10.0.0.5:9000", "", false},
      {"http://[::ffff:10.0.0.5]", "http://[::ffff:10.0.0.5]", "[::ffff:10.0.0.5]", "", false},
  };
  for (const Accepted& c : cases) {
    auto e = parse_endpoint(c.text);
    ASSERT_TRUE(e.ok()) << c.text << ": " << e.error();
    EXPECT_EQ(e->origin, c.origin) << c.text;
    EXPECT_EQ(e->host_header, c.host_header) << c.text;
    EXPECT_EQ(e->encoded_base, c.base) << c.text;
    EXPECT_EQ(e->guarded_in_transit, c.guarded) << c.text;
  }
}

TEST(Endpoint, AnythingButAnHttpUrlWithAHostIsRefused) {
  const char* cases[] = {
      "",
      "127.0.0.1:9000",
      "localhost:9000",
      "ftp://host/",
      "file:///etc/passwd",
      "http://",
      "http://user:pass@host/",
      "http://host/?x=1",
      "http://host/#frag",
      "http://host\r\nX-Injected: 1",
      "http://ho st/",
  };
  for (const char* c : cases) EXPECT_FALSE(parse_endpoint(c).ok()) << c;
}

TEST(Endpoint, RequestPathsArePathStyleAndEncodedOnce) {
  const Endpoint e = parse_endpoint("http://127.0.0.1:9000/base").value();
  EXPECT_EQ(request_path(e, "bkt", ".tavilund/manifest.enc"), "/base/bkt/.tavilund/manifest.enc");
  EXPECT_EQ(request_path(e, "bkt", "a b/c+d//e"), "/base/bkt/a%20b/c%2Bd//e");
  EXPECT_EQ(request_path(e, "bkt", ""), "/base/bkt");
  EXPECT_EQ(request_path(e, "b/k?t", "k"), "/base/b%2Fk%3Ft/k");
  EXPECT_EQ(request_url(e, "/base/bkt", "list-type=2"),
            "http://127.0.0.1:9000/base/bkt?list-type=2");
  EXPECT_EQ(request_url(e, "/base/bkt/k", ""), "http://127.0.0.1:9000/base/bkt/k");
}

TEST(Endpoint, ControlCharactersAreFoundAnywhere) {
  EXPECT_TRUE(has_control_characters("a\nb"));
  EXPECT_TRUE(has_control_characters(std::string_view("a\0b", 3)));
  EXPECT_TRUE(has_control_characters("\x7f"));
  EXPECT_FALSE(has_control_characters("us-east-1 \xE2\x80\x94"));
}

}  // namespace
}  // namespace tavilund
