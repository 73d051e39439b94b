#include "session/settings_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "lib/json_reader.hpp"
#include "lib/json_writer.hpp"
#include "lib/utf8.hpp"
#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"
#include "platform/private_file.hpp"

namespace tavilund {
namespace {

constexpr std::string_view kSecretKeyService = "tavilund-s3-secret-key";

// The file as read: every field, the secret key optional.
struct StoredConfig {
  std::string endpoint;
  std::string bucket;
  std::string access_key;
  std::optional<std::string> secret_key;
  std::string region;
  std::string display_name;
  std::string default_lock_type;
  std::int64_t default_ttl_hours = 0;
  std::optional<std::string> workspace_dir;
};

const json::Record<StoredConfig>& stored_config_record() {
  static const auto r = json::Record<StoredConfig>("SavedConfig")
                            .field("endpoint", &StoredConfig::endpoint)
                            .field("bucket", &StoredConfig::bucket)
                            .field("access_key", &StoredConfig::access_key)
                            .field("secret_key", &StoredConfig::secret_key)
                            .field("region", &StoredConfig::region)
                            .field("display_name", &StoredConfig::display_name)
                            .field("default_lock_type", &StoredConfig::default_lock_type)
                            .field("default_ttl_hours", &StoredConfig::default_ttl_hours)
                            .field("workspace_dir", &StoredConfig::workspace_dir);
  return r;
}

CredentialEntry secret_key_entry(std::string_view bucket) {
  return CredentialEntry(std::string(kSecretKeyService), std::string(bucket));
}

}  // namespace

std::string display(const ConfigError& e) {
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
  };
  return std::visit(V{}, e.v);
}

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

std::string settings_file_text(const SavedConfig& c) {
  json::Writer w(json::Layout::Pretty);
  w.begin_object()
      .member("endpoint", c.endpoint)
      .member("bucket", c.bucket)
      .member("access_key", c.access_key)
      .member("region", c.region)
      .member("display_name", c.display_name)
      .member("default_lock_type", c.default_lock_type)
      .member("default_ttl_hours", c.default_ttl_hours)
      .member("workspace_dir", c.workspace_dir)
      .end_object();
  return std::move(w).take();
}

Result<std::pair<SavedConfig, bool>, ConfigError> parse_settings_text(std::string_view text) {
  auto r = json::read_text(text, stored_config_record());
  if (!r.ok()) return err(ConfigError::serialization(r.error().text()));
  StoredConfig& s = r.value();
  SavedConfig out{std::move(s.endpoint),
                  std::move(s.bucket),
                  std::move(s.access_key),
                  s.secret_key.value_or(std::string()),
                  std::move(s.region),
                  std::move(s.display_name),
                  std::move(s.default_lock_type),
                  s.default_ttl_hours,
                  std::move(s.workspace_dir)};
  return std::pair<SavedConfig, bool>(std::move(out), s.secret_key.has_value());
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
  if (::stat(path.c_str(), &st) != 0) return std::optional<SavedConfig>{};
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) return err(ConfigError::io(IoError::from_errno(errno != 0 ? errno : EIO)));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return err(ConfigError::io(IoError::from_errno(EIO)));
    text = std::move(buffer).str();
  }
  if (!utf8::valid(text)) {
    return err(ConfigError::io(IoError::other("stream did not contain valid UTF-8")));
  }
  TAVI_TRY(auto parsed, parse_settings_text(text));
  auto& [config, had_secret] = parsed;
  if (!had_secret) {
    TAVI_TRY(auto secret, load_secret_key(config.bucket));
    if (!secret) {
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
  TAVI_TRY_VOID(store_secret_key(config.bucket, config.secret_key));
  const std::string text = settings_file_text(config);
  auto written = replace_file_contents(path, text, 0600);
  if (!written.ok()) return err(ConfigError::io(std::move(written).error()));
  return kOk;
}

}  // namespace tavilund
