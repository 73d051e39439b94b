/*
 * Computes the Signature Version 4 headers of a request from small text-building steps.
 * sign_s3_request brings headers and query into canonical form, joins them with the method, path
 * and payload hash, hashes that text into the string to sign, and signs it with a key derived from
 * the secret, day and region. The service rebuilds the same text from the request it receives, so
 * one differing byte in any step gives another signature. No step keeps state between calls.
 */
#include "s3/sigv4.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdint>

#include "crypto/sha256.hpp"
#include "lib/ascii.hpp"
#include "s3/amz_date.hpp"

namespace tavilund {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Compares with ASCII ranges, so the locale has no say and bytes from 0x80 up are always escaped.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Trims spaces and tabs at both ends and folds each inner run into one space.
std::string fold_spaces(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  bool pending_space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // A blank is only noted here and written once a later character follows, which drops
      // trailing blanks; while out is empty nothing is noted, which drops leading ones. "  a \t b
      // " becomes "a b".
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

SigningKey hmac(ByteView key, std::string_view message) {
  SigningKey out;
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  crypto_auth_hmacsha256_final(&state, out.data());
  // The state is derived from the key, so it is wiped before the stack memory is reused.
  sodium_memzero(&state, sizeof state);
  return out;
}

}  // namespace

std::string uri_encode(std::string_view raw, bool keep_slash) {
  std::string out;
  // Each escaped byte adds two characters, so this holds up to a quarter of the bytes escaped
  // without growing.
  out.reserve(raw.size() + raw.size() / 2);
  for (char ch : raw) {
    // Unsigned, so that c >> 4 stays within 0 to 15 as an index; a negative char would index
    // before the table.
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHexUpper[c >> 4]);
      out.push_back(kHexUpper[c & 0x0F]);
    }
  }
  return out;
}

std::string canonical_uri(std::string_view raw_path) {
  if (raw_path.empty()) return "/";
  return uri_encode(raw_path, true);
}

std::string canonical_query(const NameValueList& raw_params) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(raw_params.size());
  for (const auto& [name, value] : raw_params) {
    encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
  }
  // Sorting must follow encoding, as the two orders can differ: raw "a-" comes before "a/", but
  // "a%2F" comes before "a-".
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    // The first pair leaves at least "=" in out, so this test finds every later pair even if the
    // first name is empty.
    if (!out.empty()) out.push_back('&');
    out += name;
    out.push_back('=');
    out += value;
  }
  return out;
}

CanonicalHeaders canonical_headers(const NameValueList& headers) {
  // Stable sort keeps same-named headers in their order for the comma join.
  std::vector<std::pair<std::string, std::string>> items;
  items.reserve(headers.size());
  for (const auto& [name, value] : headers)
    items.emplace_back(to_ascii_lower(name), fold_spaces(value));
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  CanonicalHeaders out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Sorting has put equal names side by side, so looking one item back is enough. "X-A: 1" and
    // "x-a: 2" become "x-a:1,2\n", and the name enters signed_headers once.
    if (i > 0 && items[i].first == items[i - 1].first) {
      out.text.pop_back();  // the '\n' of the previous line
      out.text.push_back(',');
      out.text += items[i].second;
      out.text.push_back('\n');
      continue;
    }
    if (!out.signed_headers.empty()) out.signed_headers.push_back(';');
    out.signed_headers += items[i].first;
    out.text += items[i].first;
    out.text.push_back(':');
    out.text += items[i].second;
    out.text.push_back('\n');
  }
  return out;
}

std::string canonical_request(std::string_view method, std::string_view canonical_uri_text,
                              std::string_view canonical_query_text,
                              const CanonicalHeaders& headers, std::string_view payload_hash_hex) {
  std::string out;
  out.reserve(method.size() + canonical_uri_text.size() + canonical_query_text.size() +
              headers.text.size() + headers.signed_headers.size() + payload_hash_hex.size() + 8);
  out += method;
  out.push_back('\n');
  out += canonical_uri_text;
  out.push_back('\n');
  out += canonical_query_text;
  out.push_back('\n');
  out += headers.text;
  // Each header line already ends in '\n', so this one makes the empty line that separates the
  // headers from the list of their names.
  out.push_back('\n');
  out += headers.signed_headers;
  out.push_back('\n');
  out += payload_hash_hex;
  return out;
}

// The day, region and service must be the ones given to derive_signing_key, or the signature will
// not match the scope it names.
std::string credential_scope(std::string_view day, std::string_view region,
                             std::string_view service) {
  std::string out(day);
  out.push_back('/');
  out += region;
  out.push_back('/');
  out += service;
  out += "/aws4_request";
  return out;
}

std::string string_to_sign(std::string_view amz_date, std::string_view scope,
                           std::string_view canonical_request_text) {
  std::string out = "AWS4-HMAC-SHA256\n";
  out += amz_date;
  out.push_back('\n');
  out += scope;
  out.push_back('\n');
  out += sha256_hex(canonical_request_text);
  return out;
}

SigningKey derive_signing_key(std::string_view secret_key, std::string_view day,
                              std::string_view region, std::string_view service) {
  SecretBytes first(4 + secret_key.size());
  // Copies four characters, without the literal's terminating '\0'; the secret follows directly at
  // offset 4.
  std::copy_n("AWS4", 4, reinterpret_cast<char*>(first.data()));
  std::copy(secret_key.begin(), secret_key.end(), reinterpret_cast<char*>(first.data()) + 4);
  // Each result is the key of the next step and the text is the message, so neither the order of
  // the steps nor the two arguments may be swapped.
  SigningKey k_date = hmac(first.span(), day);
  SigningKey k_region = hmac(k_date.span(), region);
  SigningKey k_service = hmac(k_region.span(), service);
  return hmac(k_service.span(), "aws4_request");
}

std::string signature_hex(const SigningKey& key, std::string_view sts) {
  SigningKey mac = hmac(key.span(), sts);
  return to_hex(mac.span());
}

std::string authorization_value(std::string_view access_key, std::string_view scope,
                                std::string_view signed_headers, std::string_view signature) {
  std::string out = "AWS4-HMAC-SHA256 Credential=";
  out += access_key;
  out.push_back('/');
  out += scope;
  out += ", SignedHeaders=";
  out += signed_headers;
  out += ", Signature=";
  out += signature;
  return out;
}

std::string payload_hash(ByteView body) { return sha256_hex(body); }

NameValueList sign_s3_request(const UnsignedRequest& request, const SigningCredentials& creds,
                              const UtcTime& now) {
  // Both texts come from the same now, so the day in the scope and key cannot differ from the
  // timestamp's around midnight.
  const std::string amz_date = format_amz_date(now);
  const std::string day = format_amz_day(now);
  NameValueList added;
  added.emplace_back("x-amz-content-sha256", std::string(request.payload_hash));
  added.emplace_back("x-amz-date", amz_date);

  // Copied before authorization is added, since a signature cannot cover itself. The caller's
  // headers should not repeat these two: canonical_headers would join both values with a comma.
  NameValueList to_sign = added;
  if (request.headers != nullptr) {
    to_sign.insert(to_sign.end(), request.headers->begin(), request.headers->end());
  }
  const CanonicalHeaders headers = canonical_headers(to_sign);
  // A null query and an empty list both give the empty text.
  const std::string query =
      request.query != nullptr ? canonical_query(*request.query) : std::string();
  // The path goes in as given, because encoding it again would turn "%20" into "%2520". The
  // payload hash here is the same text as in x-amz-content-sha256.
  const std::string creq =
      canonical_request(request.method, request.encoded_path, query, headers, request.payload_hash);
  const std::string scope = credential_scope(day, creds.region, "s3");
  const SigningKey key = derive_signing_key(creds.secret_key, day, creds.region, "s3");
  const std::string signature = signature_hex(key, string_to_sign(amz_date, scope, creq));
  // Names the signed headers so that the service can pick the same ones when it rebuilds the
  // request text.
  added.emplace_back("authorization", authorization_value(creds.access_key, scope,
                                                          headers.signed_headers, signature));
  return added;
}

}  // namespace tavilund
