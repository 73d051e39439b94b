// The saved settings: one member's bucket connection and personal defaults
// between runs. The file is "<profile>/.tavilund/config.json" (the folder is
// also the default workspace folder); the bucket's secret key lives in the
// credential store, never in the file; the passphrase is never part of it.
//
// Written layout: pretty JSON, two-space indent, keys in the order endpoint,
// bucket, access_key, region, display_name, default_lock_type,
// default_ttl_hours, workspace_dir; no line break after the closing brace. The
// folder is created 0700 and the file written 0600, replaced through a
// uniquely named temporary file and a rename.
//
// Thread-safety: every function may be called from any thread. One
// process-wide mutex (settings_mutex()) must be held around a
// load-modify-save; save_config takes nothing itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/errors.hpp"
#include "lib/json_reader.hpp"
#include "lib/result.hpp"

namespace tavilund {

struct SavedConfig {
  std::string endpoint;
  std::string bucket;
  std::string access_key;
  std::string secret_key;  // from the credential store; never written to the file
  std::string region;
  std::string display_name;
  std::string default_lock_type;
  std::int64_t default_ttl_hours = 0;
  std::optional<std::string> workspace_dir;

  friend bool operator==(const SavedConfig&, const SavedConfig&) = default;
};

struct ConfigError {
  struct Io {
    IoError error;
  };
  struct Serialization {
    std::string message;  // the JSON reader's text with its position
  };
  struct Keychain {
    std::string message;
  };
  struct NoHomeDir {};
  // Nothing is saved yet (for an invite, which carries the saved connection).
  struct NotSaved {};
  std::variant<Io, Serialization, Keychain, NoHomeDir, NotSaved> v;

  static ConfigError io(IoError e) { return {Io{std::move(e)}}; }
  static ConfigError serialization(std::string m) { return {Serialization{std::move(m)}}; }
  static ConfigError keychain(std::string m) { return {Keychain{std::move(m)}}; }
  static ConfigError no_home_dir() { return {NoHomeDir{}}; }
  static ConfigError not_saved() { return {NotSaved{}}; }
};

// "IO error: …", "Serialization error: …", "Keychain error: …",
// "Could not determine home directory", "No saved config. Connect to a bucket
// first.".
std::string display(const ConfigError& e);

// The settings folder: the profile folder joined with ".tavilund"; NoHomeDir
// when the profile folder is unknown.
Result<std::filesystem::path, ConfigError> settings_folder();
// settings_folder() / "config.json". Touches no file.
Result<std::filesystem::path, ConfigError> config_path();

// Nothing when the file (or its folder) cannot be stat'ed; the record;
// Io when unreadable or not UTF-8; Serialization with the reader's text;
// Keychain when the file holds no secret key and the store has none or fails.
Result<std::optional<SavedConfig>, ConfigError> load_config();

// Stores the secret key in the credential store, then replaces the file.
// Returns ok; NoHomeDir; Io (folder, temporary file, rename: the old file
// stays); Keychain (nothing on disk changes).
Status<ConfigError> save_config(const SavedConfig& config);

// The settings' one description: every field, the secret key included, in
// the order above (the file leaves the secret key out; the get_settings
// answer is this record, compact).
const json::Record<SavedConfig>& saved_config_record();

// The exact text save_config writes for `config`.
std::string settings_file_text(const SavedConfig& config);
// Reads a settings file's text (no credential store): the record with the
// file's secret key, if any, or Serialization.
Result<std::pair<SavedConfig, bool>, ConfigError> parse_settings_text(std::string_view text);

// The secret-key entry of a bucket (service "tavilund-s3-secret-key", user
// name = the bucket name; never equal to a passphrase entry).
Status<ConfigError> store_secret_key(std::string_view bucket, std::string_view secret_key);
// The secret key, nothing when the bucket has no entry, or Keychain.
Result<std::optional<std::string>, ConfigError> load_secret_key(std::string_view bucket);

// Held around every load-modify-save of the settings in this process.
std::mutex& settings_mutex();

}  // namespace tavilund
