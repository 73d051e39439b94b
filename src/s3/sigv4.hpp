// Signature Version 4 (AWS4-HMAC-SHA256) as pure stages, with the S3 rules:
// the path is neither normalised nor encoded twice, and the payload's SHA-256
// travels in x-amz-content-sha256.
//
//   canonical_uri ─┐
//   canonical_query ├─> canonical_request ─> string_to_sign ─┐
//   canonical_headers┘                                         ├─> signature_hex ─>
//   authorization_value derive_signing_key(secret, day, region, service) ─────────┘
//
// sign_s3_request runs every stage for one request of the storage client. All
// inputs are passed in (also the time), so each stage is checked against the
// published test vectors.
//
// Thread-safety: pure functions; the SigningKey is a plain value.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/secure_bytes.hpp"
#include "lib/bytes.hpp"
#include "lib/time.hpp"

namespace tavilund {

// Name/value pairs in the caller's order (header names in any case).
using NameValueList = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes every byte except the unreserved A-Z a-z 0-9 - . _ ~ (and
// '/' when keep_slash), with upper-case hex digits: "a b/ሴ" -> "a%20b/%E1%88%B4".
std::string uri_encode(std::string_view raw, bool keep_slash);

// The canonical URI of a raw (not yet encoded) path, which is also the path the
// request is sent with: each byte encoded once, slashes kept, no "." or ".."
// handling, no squashing of "//". An empty path is "/".
std::string canonical_uri(std::string_view raw_path);

// The canonical query of raw (not yet encoded) parameters: names and values
// encoded (slashes too), sorted by encoded name and then value, joined as
// "a=1&b=2". A parameter with an empty value is written "name=". No
// parameters: the empty text. The same text is the query the request is sent with.
std::string canonical_query(const NameValueList& raw_params);

struct CanonicalHeaders {
  std::string text;            // "name:value\n" per header, sorted by name
  std::string signed_headers;  // "host;x-amz-date"
};

// Names lower-cased; values trimmed with inner runs of spaces and tabs made one
// space; headers of the same name joined with "," in their order.
CanonicalHeaders canonical_headers(const NameValueList& headers);

// method \n uri \n query \n headers-text \n signed-headers \n payload-hash.
std::string canonical_request(std::string_view method, std::string_view canonical_uri,
                              std::string_view canonical_query, const CanonicalHeaders& headers,
                              std::string_view payload_hash);

// "20150830/us-east-1/s3/aws4_request"; an empty region stays empty.
std::string credential_scope(std::string_view day, std::string_view region,
                             std::string_view service);

// "AWS4-HMAC-SHA256\n" amz-date "\n" scope "\n" hex(SHA-256(canonical request)).
std::string string_to_sign(std::string_view amz_date, std::string_view scope,
                           std::string_view canonical_request);

using SigningKey = SecretArray<32>;

// HMAC chain "AWS4"+secret -> day -> region -> service -> "aws4_request".
// Every intermediate key is wiped.
SigningKey derive_signing_key(std::string_view secret_key, std::string_view day,
                              std::string_view region, std::string_view service);

// Lower-case hex of HMAC-SHA256(signing key, string to sign).
std::string signature_hex(const SigningKey& key, std::string_view string_to_sign);

// "AWS4-HMAC-SHA256 Credential=AK/scope, SignedHeaders=h1;h2, Signature=hex".
std::string authorization_value(std::string_view access_key, std::string_view scope,
                                std::string_view signed_headers, std::string_view signature);

// The payload hash of a body (SHA-256, lower-case hex).
std::string payload_hash(ByteView body);

// The payload hash that leaves the body out of the signature.
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

// One request of the storage client, before signing.
struct UnsignedRequest {
  std::string_view method;        // "GET", "PUT", ...
  std::string_view encoded_path;  // as sent, which for S3 is its canonical URI:
                                  // canonical_uri("/bucket/key with space")
  const NameValueList* query;     // raw parameters, may be null
  const NameValueList* headers;   // headers to sign besides the three below (host included)
  std::string_view payload_hash;
};

struct SigningCredentials {
  std::string_view access_key;
  std::string_view secret_key;
  std::string_view region;
};

// Headers to add to the request, in this order: x-amz-content-sha256,
// x-amz-date, authorization. All three of the first two and the caller's
// headers are signed. Service "s3".
NameValueList sign_s3_request(const UnsignedRequest& request, const SigningCredentials& creds,
                              const UtcTime& now);

}  // namespace tavilund
