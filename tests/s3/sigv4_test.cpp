/*
 * Checks Signature Version 4 signing stage by stage and then as a whole. The parameterised test
 * reads request files from a shared directory, parses them, and compares the canonical request,
 * the string to sign and the authorization value with the stored text, each stage feeding the
 * next. The remaining tests cover path, query, header and scope rules on literals, and one
 * rebuilds the result of sign_s3_request from the single stages.
 */
#include "s3/sigv4.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavilund {
namespace {

namespace fs = std::filesystem;

// Looks for the vectors in three steps: the shared directory from the environment, then the source
// directory from the environment, then a source root derived from this file's path. In the last
// two cases "shared" is expected beside the source root.
fs::path vector_dir() {
  if (const char* shared = std::getenv("TAVILUND_SHARED_DIR")) {
    return fs::path(shared) / "testdata" / "sigv4";
  }
  fs::path source;
  if (const char* src = std::getenv("TAVILUND_SOURCE_DIR")) {
    source = src;
  } else {
    // Three parents lead from tests/s3/sigv4_test.cpp to the root: the first drops the file name,
    // the second s3, the third tests.
    source = fs::path(__FILE__).parent_path().parent_path().parent_path();
  }
  return source / ".." / "shared" / "testdata" / "sigv4";
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the percent sign: "%41" at the end is decoded, while a cut "%4"
    // is copied as it is. stoi throws on characters that are not hex digits.
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Path and query are held decoded, so that the functions under test do all the encoding. Headers
// keep the order of the file.
struct ParsedRequest {
  std::string method;
  std::string raw_path;
  NameValueList query;
  NameValueList headers;
  std::string body;
};

// Reads the vectors' .req form: "METHOD target HTTP/1.1", header lines, an
// empty line, then the body.
ParsedRequest parse_req(const std::string& text) {
  ParsedRequest r;
  std::size_t pos = text.find('\n');
  const std::string first = text.substr(0, pos);
  // The target lies between the first and the last space, so one that itself contains spaces stays
  // whole: "GET /a b HTTP/1.1" gives "/a b".
  const std::size_t sp1 = first.find(' ');
  const std::size_t sp2 = first.rfind(' ');
  r.method = first.substr(0, sp1);
  const std::string target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::size_t q = target.find('?');
  r.raw_path = percent_decode(target.substr(0, q));
  if (q != std::string::npos) {
    std::string_view rest = std::string_view(target).substr(q + 1);
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string_view item = rest.substr(0, amp);
      const std::size_t eq = item.find('=');
      // A name without an equals sign is kept with an empty value; substr up to npos then takes
      // the whole item as the name.
      r.query.emplace_back(percent_decode(item.substr(0, eq)),
                           eq == std::string_view::npos ? "" : percent_decode(item.substr(eq + 1)));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  while (pos != std::string::npos) {
    const std::size_t next = text.find('\n', pos + 1);
    // pos stands on the line break before the line to be read. When no further break exists, the
    // line runs to the end of the text and the loop stops after it, so a request without an empty
    // line has no body.
    const std::string line =
        text.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next;
    if (line.empty()) {
      if (pos != std::string::npos) r.body = text.substr(pos + 1);
      break;
    }
    const std::size_t colon = line.find(':');
    // The value is stored untrimmed, because trimming is the work of canonical_headers and one of
    // the things tested.
    r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  return r;
}

constexpr std::string_view kAccessKey = "AKIDEXAMPLE";
constexpr std::string_view kSecretKey = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr std::string_view kAmzDate = "20150830T123600Z";
constexpr std::string_view kDay = "20150830";

class SigV4Vector : public ::testing::TestWithParam<std::string> {};

TEST_P(SigV4Vector, EveryStageMatchesThePublishedVector) {
  const fs::path dir = vector_dir() / GetParam();
  ASSERT_TRUE(fs::exists(dir)) << dir;
  // A parameter may name a nested directory, but its files carry only the last part:
  // normalize-path/get-space holds get-space.req.
  const std::string base = fs::path(GetParam()).filename().string();
  const ParsedRequest req = parse_req(read_text(dir / (base + ".req")));

  const CanonicalHeaders headers = canonical_headers(req.headers);
  const std::string creq =
      canonical_request(req.method, canonical_uri(req.raw_path), canonical_query(req.query),
                        headers, payload_hash(to_bytes(req.body)));
  // The later stages are built from the computed text and not from the stored one, so a mismatch
  // here makes the following comparisons fail too. The first failure is the one to look at.
  EXPECT_EQ(creq, read_text(dir / (base + ".creq")));

  const std::string scope = credential_scope(kDay, "us-east-1", "service");
  const std::string sts = string_to_sign(kAmzDate, scope, creq);
  EXPECT_EQ(sts, read_text(dir / (base + ".sts")));

  const SigningKey key = derive_signing_key(kSecretKey, kDay, "us-east-1", "service");
  EXPECT_EQ(authorization_value(kAccessKey, scope, headers.signed_headers, signature_hex(key, sts)),
            read_text(dir / (base + ".authz")));
}

INSTANTIATE_TEST_SUITE_P(Vectors, SigV4Vector,
                         ::testing::Values("get-vanilla", "get-unreserved", "get-utf8",
                                           "get-header-value-trim",
                                           "get-vanilla-query-order-encoded",
                                           "get-vanilla-query-order-key-case",
                                           "get-vanilla-query-unreserved", "get-vanilla-utf8-query",
                                           "post-header-key-sort", "post-x-www-form-urlencoded",
                                           "normalize-path/get-space"),
                         [](const ::testing::TestParamInfo<std::string>& param_info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so normalize-path/get-space becomes normalize_path_get_space.
                           std::string name = param_info.param;
                           for (char& c : name)
                             if (c == '-' || c == '/') c = '_';
                           return name;
                         });

TEST(SigV4, TheS3PathKeepsRepeatedSlashesAndDotSegments) {
  // The generic vector normalises "//example//" to "/example/"; S3 keys keep them.
  EXPECT_EQ(canonical_uri("//example//"), "//example//");
  EXPECT_EQ(canonical_uri("/b/a/../c/./d"), "/b/a/../c/./d");
  EXPECT_EQ(canonical_uri(""), "/");
}

TEST(SigV4, AnAlreadyEncodedLookingKeyIsEncodedOnceMore) {
  // A key that contains "%20" is a key with a percent sign, not a space.
  EXPECT_EQ(canonical_uri("/bucket/a%20b+c"), "/bucket/a%2520b%2Bc");
}

TEST(SigV4, QueryValuesEncodeSlashesAndEmptyValuesKeepTheEqualsSign) {
  // Pairs are sorted by name, whatever order they are given in.
  EXPECT_EQ(canonical_query({{"prefix", ".tavilund/locks/"}, {"list-type", "2"}, {"x", ""}}),
            "list-type=2&prefix=.tavilund%2Flocks%2F&x=");
}

TEST(SigV4, SameNamedHeadersAreJoinedInTheirOrder) {
  // Names are compared in lower case and values are trimmed before joining, so " 2 " and "3"
  // become "2,3".
  const CanonicalHeaders h = canonical_headers({{"X-B", " 2 "}, {"x-a", "1"}, {"x-b", "3"}});
  EXPECT_EQ(h.text, "x-a:1\nx-b:2,3\n");
  EXPECT_EQ(h.signed_headers, "x-a;x-b");
}

TEST(SigV4, AnS3RequestSignsThePayloadHashAndTheDate) {
  const NameValueList headers = {{"host", "127.0.0.1:9000"}, {"if-none-match", "*"}};
  // Query and headers are passed by address, so they need to be named objects that live through
  // the call.
  const NameValueList query;
  const std::string hash = payload_hash(to_bytes("ok"));
  const UtcTime t{1440938160, 0};  // 2015-08-30T12:36:00Z
  const NameValueList added = sign_s3_request(
      UnsignedRequest{"PUT", "/bkt/.tavilund/.connection-test", &query, &headers, hash},
      SigningCredentials{kAccessKey, kSecretKey, "us-east-1"}, t);
  // Only the headers to be added are returned, in the order hash, date, authorization; the
  // caller's own are not repeated.
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0], (std::pair<std::string, std::string>{"x-amz-content-sha256", hash}));
  EXPECT_EQ(added[1].second, "20150830T123600Z");
  EXPECT_EQ(added[2].first, "authorization");

  // Recompute from the stages to check the composition.
  NameValueList all = {{"x-amz-content-sha256", hash}, {"x-amz-date", "20150830T123600Z"}};
  // The added headers come first here, yet the signed list below begins with host:
  // canonical_headers sorts, so the order of insertion does not matter.
  all.insert(all.end(), headers.begin(), headers.end());
  const CanonicalHeaders ch = canonical_headers(all);
  EXPECT_EQ(ch.signed_headers, "host;if-none-match;x-amz-content-sha256;x-amz-date");
  const std::string creq =
      canonical_request("PUT", "/bkt/.tavilund/.connection-test", "", ch, hash);
  const std::string scope = credential_scope(kDay, "us-east-1", "s3");
  const std::string sig = signature_hex(derive_signing_key(kSecretKey, kDay, "us-east-1", "s3"),
                                        string_to_sign(kAmzDate, scope, creq));
  EXPECT_EQ(added[2].second, authorization_value(kAccessKey, scope, ch.signed_headers, sig));
}

TEST(SigV4, AnEmptyRegionStaysEmptyInTheScope) {
  EXPECT_EQ(credential_scope("20150830", "", "s3"), "20150830//s3/aws4_request");
}

}  // namespace
}  // namespace tavilund
