// Invite codes: one line of text that hands a bucket connection (endpoint,
// bucket, access key, secret key, region) to another member. Format: "tavi:"
// + unpadded Base64url of the compact JSON
//   {"v":1,"endpoint":…,"bucket":…,"access_key":…,"secret_key":…,"region":…}
// A code is untrusted input and carries a secret: it is never logged.
//
// Thread-safety: pure functions (export_invite reads the settings file and
// the credential store).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/json_reader.hpp"
#include "lib/result.hpp"
#include "session/settings_file.hpp"

namespace tavilund {

struct InviteConnection {
  std::string endpoint;
  std::string bucket;
  std::string access_key;
  std::string secret_key;
  std::string region;

  friend bool operator==(const InviteConnection&, const InviteConnection&) = default;
};

// Codes longer than this are refused unread.
inline constexpr std::size_t kMaxInviteCodeBytes = std::size_t{16} * 1024;

// The code of a connection (v = 1). Cannot fail.
std::string make_invite_code(const InviteConnection& connection);

// Returns the connection, or one of the texts
//   "Invalid invite code — must start with tavi:"
//   "Invalid invite code — corrupted data"
//   "Invalid invite code — cannot read payload" (also for a code longer than
//     kMaxInviteCodeBytes or a payload nested deeper than 128)
//   "Invite code version N not supported. Please update Tavilund."
Result<InviteConnection, std::string> parse_invite(std::string_view code);

// The code of the saved settings; the ConfigError's text, or
// "No saved config. Connect to a bucket first." when there are none.
Result<std::string, ConfigError> export_invite();

// The compact JSON object of a parsed connection, keys in field order.
std::string invite_connection_json(const InviteConnection& connection);
// parse_invite's answer as a record (also the page's type).
const json::Record<InviteConnection>& invite_connection_record();

}  // namespace tavilund
