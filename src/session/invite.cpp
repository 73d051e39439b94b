#include "session/invite.hpp"

#include <cstdint>

#include "crypto/base64url.hpp"
#include "lib/json_reader.hpp"
#include "lib/json_writer.hpp"

namespace tavilund {
namespace {

constexpr std::string_view kPrefix = "tavi:";

struct InvitePayload {
  std::uint8_t v = 0;
  std::string endpoint;
  std::string bucket;
  std::string access_key;
  std::string secret_key;
  std::string region;
};

const json::Record<InvitePayload>& invite_payload_record() {
  static const auto r = json::Record<InvitePayload>("InvitePayload")
                            .field("v", &InvitePayload::v)
                            .field("endpoint", &InvitePayload::endpoint)
                            .field("bucket", &InvitePayload::bucket)
                            .field("access_key", &InvitePayload::access_key)
                            .field("secret_key", &InvitePayload::secret_key)
                            .field("region", &InvitePayload::region);
  return r;
}

const std::string kCannotRead = "Invalid invite code \u2014 cannot read payload";

}  // namespace

std::string make_invite_code(const InviteConnection& c) {
  json::Writer w(json::Layout::Compact);
  w.begin_object()
      .member("v", 1)
      .member("endpoint", c.endpoint)
      .member("bucket", c.bucket)
      .member("access_key", c.access_key)
      .member("secret_key", c.secret_key)
      .member("region", c.region)
      .end_object();
  const std::string text = std::move(w).take();
  return std::string(kPrefix) + base64url_encode(to_bytes(text));
}

Result<InviteConnection, std::string> parse_invite(std::string_view code) {
  if (code.size() < kPrefix.size() || code.substr(0, kPrefix.size()) != kPrefix) {
    return err(std::string("Invalid invite code \u2014 must start with tavi:"));
  }
  if (code.size() > kMaxInviteCodeBytes) return err(kCannotRead);
  auto bytes = base64url_decode(code.substr(kPrefix.size()));
  if (!bytes) return err(std::string("Invalid invite code \u2014 corrupted data"));
  const std::string text = to_string(*bytes);
  // The reader refuses nesting beyond its recursion limit (127 levels).
  auto payload = json::read_text(text, invite_payload_record());
  if (!payload.ok()) return err(kCannotRead);
  InvitePayload& p = payload.value();
  if (p.v != 1) {
    return err("Invite code version " + std::to_string(static_cast<unsigned>(p.v)) +
               " not supported. Please update Tavilund.");
  }
  return InviteConnection{std::move(p.endpoint), std::move(p.bucket), std::move(p.access_key),
                          std::move(p.secret_key), std::move(p.region)};
}

Result<std::string, std::string> export_invite() {
  auto loaded = load_config();
  if (!loaded.ok()) return err(display(loaded.error()));
  if (!loaded.value()) return err(std::string("No saved config. Connect to a bucket first."));
  const SavedConfig& c = *loaded.value();
  return make_invite_code(
      InviteConnection{c.endpoint, c.bucket, c.access_key, c.secret_key, c.region});
}

std::string invite_connection_json(const InviteConnection& c) {
  json::Writer w(json::Layout::Compact);
  w.begin_object()
      .member("endpoint", c.endpoint)
      .member("bucket", c.bucket)
      .member("access_key", c.access_key)
      .member("secret_key", c.secret_key)
      .member("region", c.region)
      .end_object();
  return std::move(w).take();
}

}  // namespace tavilund
