/*
 * Turns the tool's two JSON files into typed records. Both readers go through read_object and
 * text, which reduce every kind of bad input to "nothing", so callers can't tell a missing file
 * from a malformed one. The endpoint is also checked and its port extracted before a bucket is
 * returned.
 */
#include "shell/local_bucket.hpp"

#include <nlohmann/json.hpp>

#include "lib/local_file.hpp"
#include "platform/known_folders.hpp"

namespace tavilund {
namespace {

// The tool's files are small; anything larger is not theirs.
constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{64} * 1024;
constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";

std::optional<nlohmann::json> read_object(const std::filesystem::path& file) {
  auto bytes = read_regular_file(file, kMaxRecordBytes);
  if (!bytes.ok()) return std::nullopt;
  // The last argument turns exceptions off: bad JSON gives a discarded value, tested next, instead
  // of a throw.
  auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

std::optional<std::string> text(const nlohmann::json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::optional<std::filesystem::path> local_bucket_folder() {
  auto data = user_data_folder();
  if (!data) return std::nullopt;
  return *data / "tavilund" / "local-bucket";
}

std::optional<std::uint16_t> local_endpoint_port(std::string_view endpoint) {
  if (endpoint.substr(0, kLoopbackPrefix.size()) != kLoopbackPrefix) return std::nullopt;
  const std::string_view digits = endpoint.substr(kLoopbackPrefix.size());
  if (digits.empty() || digits.size() > 5 || digits[0] == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<LocalBucket> read_local_bucket(const std::filesystem::path& folder) {
  const auto record = read_object(folder / "gateway.json");
  if (!record) return std::nullopt;
  auto endpoint = text(*record, "endpoint");
  auto bucket = text(*record, "bucket");
  auto region = text(*record, "region");
  if (!endpoint || !bucket || !region) return std::nullopt;
  const auto port = local_endpoint_port(*endpoint);
  if (!port) return std::nullopt;
  return LocalBucket{std::move(*endpoint), std::move(*bucket), std::move(*region), *port};
}

// Doesn't look at gateway.json, so a caller has to check the endpoint itself first, as the
// connection command does.
std::optional<LocalBucketKeys> read_local_bucket_keys(const std::filesystem::path& folder) {
  const auto record = read_object(folder / "keys.json");
  if (!record) return std::nullopt;
  auto access = text(*record, "access_key");
  auto secret = text(*record, "secret_key");
  if (!access || !secret) return std::nullopt;
  return LocalBucketKeys{std::move(*access), std::move(*secret)};
}

}  // namespace tavilund
