/*
 * Reads and changes the saved settings and carries changes over to the live session. update_config
 * loads the file, checks the whole update, assigns the fields and saves, all under
 * settings_mutex(); only then does it lock the session and apply the same values there. A refused
 * value or a failed save therefore leaves the session as it was, and the two locks are not held
 * together.
 */
#include "commands/settings_commands.hpp"

#include <utility>

#include "lib/json_reader.hpp"
#include "lib/utf8.hpp"
#include "platform/credential_store.hpp"
#include "telemetry/consent.hpp"

namespace tavilund {

std::string saved_config_json(const SavedConfig& c) {
  return json::write_text(c, saved_config_record());
}

Result<std::string, CommandError> load_saved_config_json() {
  auto loaded = load_config();
  if (!loaded.ok()) return err(CommandError(loaded.error()));
  // A successful load may still hold no settings. That is answered with the JSON literal null, not
  // with an error.
  if (!loaded.value()) return std::string("null");
  return saved_config_json(*loaded.value());
}

Status<CommandError> update_config(AppState& state, const ConfigUpdate& update) {
  // Declared outside the locked block because the session step below needs the same trimmed name
  // after the mutex is released.
  std::optional<std::string> trimmed_name;
  {
    std::lock_guard<std::mutex> settings(settings_mutex());
    auto loaded = load_config();
    if (!loaded.ok()) return err(CommandError(loaded.error()));
    if (!loaded.value()) {
      return err(CommandError("No saved config found. Connect to a bucket first."));
    }
    SavedConfig config = std::move(*loaded.value());
    if (update.display_name) {
      trimmed_name = std::string(utf8::trim_white_space(*update.display_name));
      if (trimmed_name->empty()) return err(CommandError("Display name cannot be empty."));
      if (trimmed_name->size() > 50) {
        return err(CommandError("Display name is too long (max 50 characters)."));
      }
    }
    // Both bounds are allowed: 1 and 168 hours (seven days) pass, 0 and 169 are refused. This
    // check stands before the first assignment, so an update with one bad value changes nothing.
    if (update.default_ttl_hours &&
        (*update.default_ttl_hours < 1 || *update.default_ttl_hours > 168)) {
      return err(CommandError("Lock TTL must be between 1 and 168 hours."));
    }
    if (trimmed_name) config.display_name = *trimmed_name;
    if (update.default_lock_type) config.default_lock_type = *update.default_lock_type;
    if (update.default_ttl_hours) config.default_ttl_hours = *update.default_ttl_hours;
    if (update.workspace_dir) config.workspace_dir = *update.workspace_dir;
    auto saved = save_config(config);
    if (!saved.ok()) return err(CommandError(saved.error()));
  }

  // The file keeps an empty folder text as it is, but the session needs a usable path. Empty is
  // therefore resolved to the settings folder, or to the relative ".tavilund" when that folder
  // cannot be found. An absent value leaves this unset and the session's folder untouched.
  std::optional<std::filesystem::path> workspace_dir;
  if (update.workspace_dir) {
    if (!update.workspace_dir->empty()) {
      workspace_dir = std::filesystem::path(*update.workspace_dir);
    } else if (auto folder = settings_folder(); folder.ok()) {
      workspace_dir = std::move(folder).value();
    } else {
      workspace_dir = std::filesystem::path(".tavilund");
    }
  }

  auto slot = state.session->write();
  // With no workspace connected the slot is empty; the file has been updated and the call still
  // succeeds.
  if (slot->has_value()) {
    WorkspaceSession& session = **slot;
    if (trimmed_name) session.display_name = *trimmed_name;
    if (update.default_lock_type) {
      // The session keeps the lock type as a flag: "indefinite" gives true and every other text
      // gives false.
      session.default_lock_indefinite = *update.default_lock_type == "indefinite";
    }
    if (update.default_ttl_hours) session.default_ttl_hours = *update.default_ttl_hours;
    if (workspace_dir) session.workspace_dir = *workspace_dir;
  }
  return kOk;
}

Result<std::optional<std::string>, CommandError> load_saved_passphrase(std::string_view bucket) {
  auto got = credential_entry(bucket).get_secret();
  if (!got.ok()) return err(CommandError(ConfigError::keychain(std::move(got).error())));
  return std::move(got).value();
}

}  // namespace tavilund
