#include "session/connect.hpp"

#include <sodium.h>

#include <memory>
#include <optional>
#include <utility>

#include "crypto/kdf.hpp"
#include "crypto/random.hpp"
#include "crypto/sealed.hpp"
#include "crypto/secure_bytes.hpp"
#include "lib/call_beside.hpp"
#include "lib/side_by_side.hpp"
#include "lib/worker_pool.hpp"
#include "manifest/manifest_fetch.hpp"
#include "platform/credential_store.hpp"
#include "s3/bucket_access.hpp"
#include "s3/object_store.hpp"
#include "s3/s3_storage.hpp"
#include "s3/store_forms.hpp"
#include "session/kept_store_forms.hpp"
#include "session/settings_file.hpp"

namespace tavilund {
namespace {

void wipe(std::string& s) { wipe_text(s); }

// The most calls of a connect that run at once, the calling thread's aside:
// round 2's (the access test's write, the probe's tests with their helpers,
// the manifest's read, the derivation), with room for helpers of the round
// before that are still on their way back to the pool.
constexpr std::size_t kConnectThreads = 12;

using Read = std::optional<Result<Bytes, S3Error>>;

// Reads the salt; "Corrupted salt file on bucket" unless it is 16 bytes.
Result<Bytes, std::string> read_salt(const ObjectStore& storage) {
  auto got = get_object(storage, kSaltKey, kSaltReadLimit);
  if (!got.ok()) return err(display(got.error()));
  if (got.value().size() != kSaltSize) return err(std::string("Corrupted salt file on bucket"));
  return std::move(got).value();
}

bool is_salt(const Read& got) { return got && got->ok() && (*got)->size() == kSaltSize; }
bool is_missing(const Read& got) { return got && !got->ok() && got->error().is_not_found(); }

using Created = std::optional<Result<ConditionalWrite, S3Error>>;

// The salt from its first read (`got`), or from `put`, the create-only write
// of `fresh` that was sent where the read found none.
Result<Bytes, std::string> settle_salt(const ObjectStore& storage, Read& got, const Created& put,
                                       const Bytes& fresh) {
  if (!got) return err(display(background_task_failed()));
  if (got->ok()) {
    if ((*got)->size() != kSaltSize) return err(std::string("Corrupted salt file on bucket"));
    return std::move(*got).value();
  }
  if (!got->error().is_not_found()) return err(display(got->error()));
  if (!put) return err(display(background_task_failed()));
  // Where the store kept the condition only by a look, two members creating
  // the salt at once may both succeed: the one stored last is the
  // workspace's.
  if (put->ok() && **put == ConditionalWrite::Written) return fresh;
  if (put->ok() || put->error().is_conflict()) return read_salt(storage);
  return err(display(put->error()));
}

// Opens a check object (or the manifest) under the key.
Status<std::string> opens_under(ByteView sealed, const MasterKey& key) {
  auto opened = decrypt(sealed, key);
  if (!opened.ok()) return err(std::string(kWrongPassphraseText));
  sodium_memzero(opened.value().data(), opened.value().size());
  return kOk;
}

// The check object as first read (`got`), and the manifest as read beside
// it where the check object was missing.
Status<std::string> check_passphrase(const ObjectStore& storage, const MasterKey& key,
                                     const Read& got, Read& manifest) {
  if (!got) return err(display(background_task_failed()));
  if (got->ok()) return opens_under(got->value(), key);
  if (!got->error().is_not_found()) return err(display(got->error()));

  // No check object yet. When the workspace already has a manifest, the key
  // must open it, or this passphrase would become the workspace's by mistake.
  if (!manifest) manifest = get_object(storage, kManifestKey, kManifestReadLimit);
  if (manifest->ok()) {
    TAVI_TRY_VOID(opens_under(manifest->value(), key));
  } else if (!manifest->error().is_not_found()) {
    return err(display(manifest->error()));
  }

  auto sealed = encrypt(to_bytes(kPassphraseCheckMarker), key);
  if (!sealed.ok()) return err(display(sealed.error()));
  auto put = put_object_if_absent(storage, kPassphraseCheckKey, sealed.value());
  if (put.ok() && *put == ConditionalWrite::Written) return kOk;
  if (!put.ok() && !put.error().is_conflict()) return err(display(put.error()));
  auto again = get_object(storage, kPassphraseCheckKey, kPassphraseCheckReadLimit);
  if (!again.ok()) return err(display(again.error()));
  return opens_under(again.value(), key);
}

}  // namespace

json::ReadResult<SecretText> SecretTextCodec::read(json::Decoder& d) const {
  TAVI_TRY(std::string plain, d.read_string("a string"));
  SecretText out(std::move(plain));
  wipe_text(plain);  // what a short text left in the moved-from buffer
  return out;
}

const json::Record<SetupParams>& setup_params_record() {
  static const auto r = json::Record<SetupParams>("SetupParams")
                            .field("endpoint", &SetupParams::endpoint)
                            .field("bucket", &SetupParams::bucket)
                            .field("access_key", &SetupParams::access_key)
                            .field("secret_key", &SetupParams::secret_key, SecretTextCodec{})
                            .field("region", &SetupParams::region)
                            .field("passphrase", &SetupParams::passphrase, SecretTextCodec{})
                            .field("display_name", &SetupParams::display_name)
                            .field("default_lock_type", &SetupParams::default_lock_type)
                            .field("default_ttl_hours", &SetupParams::default_ttl_hours)
                            .field("workspace_dir", &SetupParams::workspace_dir);
  return r;
}

Result<ConnectionCheck, std::string> connect_workspace(AppState& state, SetupParams params,
                                                       const S3ClientOptions& options) {
  // 1. The settings to save and a copy of the passphrase; the params' own
  // secrets are wiped at once.
  SavedConfig config{
      params.endpoint,     params.bucket,       params.access_key,        params.secret_key.copy(),
      params.region,       params.display_name, params.default_lock_type, params.default_ttl_hours,
      params.workspace_dir};
  SecretBytes passphrase = SecretBytes::copy_of(params.passphrase.view());
  params.passphrase.wipe();
  struct WipeOnExit {
    SavedConfig& c;
    ~WipeOnExit() { wipe(c.secret_key); }
  } wipe_config{config};

  // 2.–6. The bucket's requests, side by side where none waits for another,
  // in the three rounds of the header (the key's derivation beside the
  // second and third). Nothing is decided on an answer before every answer
  // it could depend on is in, and errors are taken in the order of the steps.
  std::shared_ptr<const ObjectStore> storage = std::make_shared<const S3Storage>(
      build_s3_client(ConnectionParams{params.endpoint, params.bucket, params.access_key,
                                       params.secret_key.copy(), params.region},
                      options));
  params.secret_key.wipe();
  // The store learns from the probe what the service keeps as each round of
  // it ends; what it measured is kept for the next connect.
  const StoreForms kept = load_kept_store_forms(params.endpoint, params.bucket);
  const std::unique_ptr<FormsProbe> probe = storage->probe_forms(kept);

  // The threads of every round, there before the first: a thread started
  // within a round (above all beside the key's derivation, or on a busy
  // machine) can take tens of milliseconds to run, and hold back the rest of
  // its round. Where the host has started them already, nothing is done.
  shared_worker_pool().keep_started(kConnectThreads);

  std::optional<Status<S3Error>> listed;
  Read salt_read;
  Read check_read;
  bool ran = side_by_side({
      [&] { listed = test_bucket_listing(*storage); },
      [&] { salt_read = get_object(*storage, kSaltKey, kSaltReadLimit); },
      [&] { check_read = get_object(*storage, kPassphraseCheckKey, kPassphraseCheckReadLimit); },
      [&] { probe->write_scratch(); },
  });
  if (!ran || !listed) return err(display(background_task_failed()));
  if (!listed->ok()) return err(display(listed->error()));

  // The salt is created only once the access test's write has passed, and
  // once the probe has measured create-only writes (the store then makes the
  // write the way the service needs, and says how it was kept).
  const Bytes fresh_salt = is_missing(salt_read) ? random_bytes(kSaltSize) : Bytes();
  // The key is derived beside rounds 2 and 3 from the salt read, or from the
  // fresh one where none was; it stands only if that is the salt settled on.
  const Bytes derived_from = is_salt(salt_read) ? salt_read->value() : fresh_salt;
  std::optional<Status<S3Error>> written;
  Created salt_put;
  std::optional<StoreForms> measured;
  std::optional<Result<MasterKey, CryptoError>> derived;
  Read manifest_read;
  // After what they write: every way out waits for them first.
  std::optional<CallBeside> derivation;
  std::optional<CallBeside> probe_end;
  ran = side_by_side({
      [&] { written = test_bucket_writing(*storage); },
      [&] { probe->test_conditions(); },
      [&] {
        if (is_missing(check_read)) {
          manifest_read = get_object(*storage, kManifestKey, kManifestReadLimit);
        }
      },
      // Taken up last, once the calls above have their threads: the
      // derivation is heavy on the processor and on memory.
      [&] {
        if (derived_from.empty()) return;
        derivation.emplace(
            [&] { derived = derive_master_key(passphrase.view(), ByteView(derived_from)); });
      },
  });
  if (!ran || !written) return err(display(background_task_failed()));
  if (!written->ok()) return err(display(written->error()));

  // The probe's last round goes on beside the salt's and the passphrase's
  // steps: only the session made at the end needs what it measures (the
  // create-only writes below need only what round 2 measured). Where the
  // check object is to be written once the key is there, the probe's objects
  // are removed beside that write instead of ahead of it.
  const bool check_to_write = is_missing(check_read);
  probe_end.emplace([&] {
    measured = probe->clean_up([&] {
      if (check_to_write && derivation) derivation->wait();
    });
  });
  ran = side_by_side({
      [&] { remove_connection_test(*storage); },
      [&] {
        if (is_missing(salt_read)) salt_put = put_object_if_absent(*storage, kSaltKey, fresh_salt);
      },
  });
  if (!ran) return err(display(background_task_failed()));

  auto unlocked = [&]() -> Result<MasterKey, std::string> {
    TAVI_TRY(auto salt, settle_salt(*storage, salt_read, salt_put, fresh_salt));
    if (derivation) derivation->wait();
    if (!derived || salt != derived_from) derived = derive_master_key(passphrase.view(), salt);
    if (!derived->ok()) return err(display(derived->error()));
    MasterKey key = std::move(*derived).value();  // zeroed whenever it is dropped
    derived.reset();
    TAVI_TRY_VOID(check_passphrase(*storage, key, check_read, manifest_read));
    return key;
  }();
  probe_end->wait();
  if (!measured) return err(display(background_task_failed()));
  if (!unlocked.ok()) return err(std::move(unlocked).error());
  MasterKey key = std::move(unlocked).value();

  // 7.
  std::filesystem::path workspace_dir;
  if (params.workspace_dir && !params.workspace_dir->empty()) {
    workspace_dir = *params.workspace_dir;
  } else {
    auto folder = settings_folder();
    if (!folder.ok()) return err(display(folder.error()));
    workspace_dir = std::move(folder).value();
  }

  // 8.
  WorkspaceSession::Parts parts{std::move(storage),
                                params.display_name,
                                std::move(workspace_dir),
                                params.default_ttl_hours,
                                params.default_lock_type == "indefinite",
                                std::move(key),
                                make_manifest_cache()};

  // 9.–12. under the write lock.
  auto slot = state.session->write();
  slot->reset();
  slot->emplace(std::move(parts));
  {
    std::lock_guard<std::mutex> settings(settings_mutex());
    auto saved = save_config(config);
    if (!saved.ok()) return err(display(saved.error()));
    // Kept for the next connect's probe; a failure only costs it its guess.
    const StoreForms keep = merge_store_forms(*measured, kept);
    if (keep != kept) (void)keep_store_forms(config.endpoint, config.bucket, keep);
  }
  auto stored = credential_entry(config.bucket).set_secret(passphrase.view());
  if (!stored.ok()) return err(display(ConfigError::keychain(std::move(stored).error())));
  return ConnectionCheck{write_checks_of(*measured)};
}

void disconnect(AppState& state) {
  auto slot = state.session->write();
  if (slot->has_value()) {
    if ((*slot)->manifest_cache) clear_manifest_cache(*(*slot)->manifest_cache);
    slot->reset();  // the session's MasterKey zeroes its bytes as it is destroyed
  }
}

}  // namespace tavilund
