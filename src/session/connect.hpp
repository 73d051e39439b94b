// Connecting and disconnecting a workspace.
//
// connect_workspace (the body of setup_bucket), in order: build the storage
// client; test bucket access; learn the service's write conditions (the
// probe of s3/write_conditions.hpp, starting from the forms kept for this
// endpoint and bucket, session/kept_store_forms.hpp); find or create the
// 16-byte salt (".tavilund/salt", create-only); derive the MasterKey
// (Argon2id); prove the passphrase against ".tavilund/passphrase-check" or
// create it (create-only) — when the check object is missing but a manifest
// exists, the key must open the manifest first, so a mistyped passphrase never
// becomes the workspace's; resolve the workspace folder; then, under the
// AppState write lock, install the new session (replacing any), save the
// settings, keep the measured store forms and store the passphrase. A failure
// before the install leaves the previous session as it was.
//
// Requests that do not wait for each other's answers go side by side, in
// three rounds on a known workspace: (1) the access test's listing, the reads
// of the salt and the check object, the probe's scratch writes; (2) the
// access test's write, the probe's tests, the manifest's read where the check
// object is missing; (3) the access test's clean-up and, on a new workspace,
// the salt's create-only write, with the probe's last round beside them and
// beside the passphrase's check after them (only the session installed at the
// end depends on what that round measures). The key's derivation runs beside
// rounds 2 and 3, once round 2's requests have their threads, from the salt
// read or, on a new workspace, from the fresh one (derived again only where
// another member's salt was stored first). Every answer a step depends on is
// in before that step decides, and errors are reported in the order above.
//
// disconnect: under the write lock, empty the manifest cache and drop the
// session (its key is zeroed as it goes); never fails.
//
// Thread-safety: both may run from any thread; they take the AppState write
// lock themselves, connect_workspace only after all bucket work and the
// derivation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secret_text.hpp"
#include "lib/json_reader.hpp"
#include "lib/result.hpp"
#include "s3/connection_check.hpp"
#include "s3/s3_options.hpp"
#include "session/app_state.hpp"

namespace tavilund {

// The secrets are SecretText: every copy the command path makes of them
// (the record read from the call, the body's capture, this value) is wiped
// when it goes.
struct SetupParams {
  std::string endpoint;
  std::string bucket;
  std::string access_key;
  SecretText secret_key;
  std::string region;
  SecretText passphrase;
  std::string display_name;
  std::string default_lock_type;
  std::int64_t default_ttl_hours = 0;
  std::optional<std::string> workspace_dir;
};

// Reads a JSON string into a SecretText, wiping the plain copy it came in.
struct SecretTextCodec {
  using value_type = SecretText;
  json::ReadResult<SecretText> read(json::Decoder& d) const;
  std::string ts() const { return "string"; }
};

// The "params" record of setup_bucket (errors name "struct SetupParams").
const json::Record<SetupParams>& setup_params_record();

inline constexpr std::string_view kSaltKey = ".tavilund/salt";
inline constexpr std::string_view kPassphraseCheckKey = ".tavilund/passphrase-check";
// 22 bytes sealed into the check object; never compared when opened.
inline constexpr std::string_view kPassphraseCheckMarker = "tavilund-passphrase-ok";
inline constexpr std::string_view kWrongPassphraseText =
    "Wrong passphrase \u2014 unable to decrypt workspace data.";

// Connects; `params` is consumed and its secrets are wiped. Returns whether
// the storage checks the workspace's writes, as this connect's probe measured
// it (unknown where it could not tell), or one error text: an S3Error's,
// "Corrupted salt file on bucket", a CryptoError's, kWrongPassphraseText,
// "Could not determine home directory", a ConfigError's (the session then
// stays installed).
Result<ConnectionCheck, std::string> connect_workspace(AppState& state, SetupParams params,
                                                       const S3ClientOptions& options = {});

// Drops the connected session, if any.
void disconnect(AppState& state);

}  // namespace tavilund
