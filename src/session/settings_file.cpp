/*
 * Saves and loads one member's settings, split over two places: a JSON file for the plain fields
 * and the credential store for the secret key, filed under the bucket name. save_config writes the
 * secret first and the file second; load_config reads the file, then fetches the secret for the
 * bucket named in it. A single field list yields the three JSON records used here, which differ in
 * how they treat the secret key. Failures travel as ConfigError, and display turns them into text.
 */
#include "session/settings_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "lib/atomic_write.hpp"
#include "lib/json_reader.hpp"
#include "lib/utf8.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"

namespace tavilund {
namespace {

// Part of the lookup key in the credential store: with another value here, secrets saved earlier
// would no longer be found.
constexpr std::string_view kSecretKeyService = "tavilund-s3-secret-key";

// The file as read: the settings with the secret key kept apart, as a file
// may or may not carry one.
struct StoredConfig : SavedConfig {
  // Optional so that parse_settings_text can tell a file without the key from one that has it.
  std::optional<std::string> stored_secret_key;
};

// The settings' fields in their written order; the secret key is read into
// `secret_key`.
template <typename T, typename S>
json::Record<T> saved_config_fields(S T::*secret_key) {
  // T and S follow from the pointer passed in: a plain string for SavedConfig, an optional one for
  // StoredConfig. Both records carry the same name.
  return json::Record<T>("SavedConfig")
      .field("endpoint", &SavedConfig::endpoint)
      .field("bucket", &SavedConfig::bucket)
      .field("access_key", &SavedConfig::access_key)
      .field("secret_key", secret_key)
      .field("region", &SavedConfig::region)
      .field("display_name", &SavedConfig::display_name)
      .field("default_lock_type", &SavedConfig::default_lock_type)
      .field("default_ttl_hours", &SavedConfig::default_ttl_hours)
      .field("workspace_dir", &SavedConfig::workspace_dir);
}

const json::Record<StoredConfig>& stored_config_record() {
  static const auto r = saved_config_fields(&StoredConfig::stored_secret_key);
  return r;
}

// What the file holds: everything but the secret key.
const json::Record<SavedConfig>& settings_file_record() {
  // Taking the field out of the record is what keeps the secret out of the file; a new secret
  // field would need the same treatment.
  static const auto r = saved_config_record().without("secret_key");
  return r;
}

// The endpoint is not part of the entry, so equal bucket names at two endpoints share one.
CredentialEntry secret_key_entry(std::string_view bucket) {
  return CredentialEntry(std::string(kSecretKeyService), std::string(bucket));
}

}  // namespace

std::string display(const ConfigError& e) {
  // Has one overload for each alternative of the variant; adding an alternative without one stops
  // the build.
  struct V {
    std::string operator()(const ConfigError::Io& x) const {
      return "IO error: " + display(x.error);
    }
    std::string operator()(const ConfigError::Serialization& x) const {
      return "Serialization error: " + x.message;
    }
    std::string operator()(const ConfigError::Keychain& x) const {
      return "Keychain error: " + x.message;
    }
    std::string operator()(const ConfigError::NoHomeDir&) const {
      return "Could not determine home directory";
    }
    std::string operator()(const ConfigError::NotSaved&) const {
      return "No saved config. Connect to a bucket first.";
    }
  };
  return std::visit(V{}, e.v);
}

// The mutex is not recursive: a thread that holds it must not lock it again.
std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}

Result<std::filesystem::path, ConfigError> settings_folder() {
  auto profile = profile_folder();
  if (!profile) return err(ConfigError::no_home_dir());
  return *profile / ".tavilund";
}

Result<std::filesystem::path, ConfigError> config_path() {
  TAVI_TRY(auto folder, settings_folder());
  return folder / "config.json";
}

const json::Record<SavedConfig>& saved_config_record() {
  static const auto r = saved_config_fields(&SavedConfig::secret_key);
  return r;
}

std::string settings_file_text(const SavedConfig& c) {
  return json::write_text(c, settings_file_record(), json::Layout::Pretty);
}

Result<std::pair<SavedConfig, bool>, ConfigError> parse_settings_text(std::string_view text) {
  auto r = json::read_text(text, stored_config_record());
  if (!r.ok()) return err(ConfigError::serialization(r.error().text()));
  StoredConfig& s = r.value();
  const bool had_secret = s.stored_secret_key.has_value();
  // Moves the base part only, so stored_secret_key is still intact for the next line. Without a
  // key in the file, out.secret_key stays empty and load_config fills it in.
  SavedConfig out = std::move(static_cast<SavedConfig&>(s));
  if (had_secret) out.secret_key = std::move(*s.stored_secret_key);
  return std::pair<SavedConfig, bool>(std::move(out), had_secret);
}

Status<ConfigError> store_secret_key(std::string_view bucket, std::string_view secret_key) {
  auto r = secret_key_entry(bucket).set_secret(secret_key);
  if (!r.ok()) return err(ConfigError::keychain(std::move(r).error()));
  return kOk;
}

Result<std::optional<std::string>, ConfigError> load_secret_key(std::string_view bucket) {
  auto r = secret_key_entry(bucket).get_secret();
  if (!r.ok()) return err(ConfigError::keychain(std::move(r).error()));
  return std::move(r).value();
}

Result<std::optional<SavedConfig>, ConfigError> load_config() {
  TAVI_TRY(auto path, config_path());
  struct stat st {};
  // Any stat failure, not just a missing file, counts as nothing saved.
  if (::stat(path.c_str(), &st) != 0) return std::optional<SavedConfig>{};
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    // A stream need not set errno when opening fails, so EIO stands in for zero.
    if (!in) return err(ConfigError::io(IoError::from_errno(errno != 0 ? errno : EIO)));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return err(ConfigError::io(IoError::from_errno(EIO)));
    text = std::move(buffer).str();
  }
  // Checked ahead of the JSON reader, so bad encoding is reported as Io and not as Serialization.
  if (!utf8::valid(text)) {
    return err(ConfigError::io(IoError::other("stream did not contain valid UTF-8")));
  }
  TAVI_TRY(auto parsed, parse_settings_text(text));
  auto& [config, had_secret] = parsed;
  // A key found in the file wins, and the credential store is then not asked.
  if (!had_secret) {
    TAVI_TRY(auto secret, load_secret_key(config.bucket));
    if (!secret) {
      // Settings without their secret are an error, not an empty result, so callers can tell this
      // from nothing being saved.
      return err(ConfigError::keychain("no secret key is stored for bucket " + config.bucket));
    }
    config.secret_key = std::move(*secret);
  }
  return std::optional<SavedConfig>(std::move(config));
}

Status<ConfigError> save_config(const SavedConfig& config) {
  TAVI_TRY(auto path, config_path());
  auto made = create_folders(path.parent_path(), 0700);
  if (!made.ok()) return err(ConfigError::io(std::move(made).error()));
  // Goes before the file so that a failure here leaves the old settings file in place. If the file
  // write fails afterwards, the credential store already has the new secret.
  TAVI_TRY_VOID(store_secret_key(config.bucket, config.secret_key));
  const std::string text = settings_file_text(config);
  auto written = write_file_atomic_here(path, text, 0600);
  if (!written.ok()) return err(ConfigError::io(std::move(written).error()));
  return kOk;
}

}  // namespace tavilund
