// The settings commands' bodies: load_saved_config / get_current_config (the
// saved settings as one compact JSON object, or null), update_config (the
// member's personal settings, in the file and then in the connected
// session), and load_saved_passphrase (the bucket's stored passphrase).
//
// Thread-safety: any thread. update_config holds settings_mutex() around its
// load-modify-save and takes the AppState write lock only after the save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commands/command_error.hpp"
#include "lib/result.hpp"
#include "session/app_state.hpp"
#include "session/settings_file.hpp"

namespace tavilund {

// The compact JSON of a record: endpoint, bucket, access_key, secret_key,
// region, display_name, default_lock_type, default_ttl_hours, workspace_dir.
std::string saved_config_json(const SavedConfig& config);

// The JSON text of the saved settings ("null" when none), or the
// ConfigError (its text, kind keychain for the credential store).
Result<std::string, CommandError> load_saved_config_json();

struct ConfigUpdate {
  std::optional<std::string> display_name;
  std::optional<std::string> default_lock_type;
  std::optional<std::int64_t> default_ttl_hours;
  std::optional<std::string> workspace_dir;
};

// Returns ok, or "No saved config found. Connect to a bucket first.",
// "Display name cannot be empty.", "Display name is too long (max 50
// characters).", "Lock TTL must be between 1 and 168 hours.", or a
// ConfigError (nothing changed then); the refusals are kind message.
Status<CommandError> update_config(AppState& state, const ConfigUpdate& update);

// The stored passphrase (the empty text included), nothing when the bucket
// has no entry, or "Keychain error: " + the store's description (keychain).
Result<std::optional<std::string>, CommandError> load_saved_passphrase(std::string_view bucket);

}  // namespace tavilund
