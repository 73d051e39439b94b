/*
 * Turns a bucket connection into a one-line text code and back. make_invite_code writes the
 * connection and version 1 as JSON, encodes that and puts the prefix in front; parse_invite undoes
 * the steps in reverse and returns at the first check that fails. One list of fields serves both
 * directions, so writer and reader keep the same keys. export_invite sends the saved settings down
 * the same path.
 */
#include "session/invite.hpp"

#include <cstdint>

#include "crypto/base64url.hpp"
#include "crypto/secret_text.hpp"
#include "lib/json_reader.hpp"

namespace tavilund {
namespace {

constexpr std::string_view kPrefix = "tavi:";

// The code's JSON: the version, then the connection.
struct InvitePayload : InviteConnection {
  std::uint8_t v = 0;
};

// The connection's fields in their written order.
template <typename T>
json::Record<T> with_connection_fields(json::Record<T> r) {
  return std::move(r)
      .field("endpoint", &InviteConnection::endpoint)
      .field("bucket", &InviteConnection::bucket)
      .field("access_key", &InviteConnection::access_key)
      .field("secret_key", &InviteConnection::secret_key)
      .field("region", &InviteConnection::region);
}

const json::Record<InvitePayload>& invite_payload_record() {
  static const auto r = with_connection_fields(
      json::Record<InvitePayload>("InvitePayload").field("v", &InvitePayload::v));
  return r;
}

const std::string kCannotRead = "Invalid invite code \u2014 cannot read payload";

}  // namespace

const json::Record<InviteConnection>& invite_connection_record() {
  static const auto r = with_connection_fields(json::Record<InviteConnection>("InviteConnection"));
  return r;
}

std::string make_invite_code(const InviteConnection& c) {
  InvitePayload payload;
  static_cast<InviteConnection&>(payload) = c;
  payload.v = 1;
  std::string text = json::write_text(payload, invite_payload_record());
  // Base64url only encodes: the returned code still carries the secret key, so callers must treat
  // it as a secret too.
  wipe_text(payload.secret_key);
  std::string code = std::string(kPrefix) + base64url_encode(to_bytes(text));
  wipe_text(text);
  return code;
}

Result<InviteConnection, std::string> parse_invite(std::string_view code) {
  if (code.size() < kPrefix.size() || code.substr(0, kPrefix.size()) != kPrefix) {
    return err(std::string("Invalid invite code \u2014 must start with tavi:"));
  }
  // Comes before decoding to bound the work: 16 * 1024 = 16384 bytes less the 5 of the prefix
  // leave at most 16379 characters, which decode to 12284 bytes.
  if (code.size() > kMaxInviteCodeBytes) return err(kCannotRead);
  auto bytes = base64url_decode(code.substr(kPrefix.size()));
  if (!bytes) return err(std::string("Invalid invite code \u2014 corrupted data"));
  const std::string text = to_string(*bytes);
  // The reader refuses nesting beyond its recursion limit (127 levels).
  auto payload = json::read_text(text, invite_payload_record());
  if (!payload.ok()) return err(kCannotRead);
  InvitePayload& p = payload.value();
  // Tested after the whole record is read, so a code of another version whose fields do not fit
  // this record ends in kCannotRead instead.
  if (p.v != 1) {
    return err("Invite code version " + std::to_string(static_cast<unsigned>(p.v)) +
               " not supported. Please update Tavilund.");
  }
  // Moves out just the base part; the version is dropped here.
  return InviteConnection(std::move(static_cast<InviteConnection&>(p)));
}

Result<std::string, ConfigError> export_invite() {
  auto loaded = load_config();
  if (!loaded.ok()) return err(std::move(loaded).error());
  if (!loaded.value()) return err(ConfigError::not_saved());
  const SavedConfig& c = *loaded.value();
  return make_invite_code(
      InviteConnection{c.endpoint, c.bucket, c.access_key, c.secret_key, c.region});
}

// The record includes secret_key, so the returned text holds it in plain form.
std::string invite_connection_json(const InviteConnection& c) {
  return json::write_text(c, invite_connection_record());
}

}  // namespace tavilund
