#include "session/connect.hpp"

#include <sodium.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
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

using Read = Result<Bytes, S3Error>;
// A request sent only where an earlier answer called for it: none where it
// was not sent.
using ReadIfSent = std::optional<Read>;
using Created = std::optional<Result<ConditionalWrite, S3Error>>;

// Reads the salt; "Corrupted salt file on bucket" unless it is 16 bytes.
Result<Bytes, std::string> read_salt(const ObjectStore& storage) {
  auto got = get_object(storage, kSaltKey, kSaltReadLimit);
  if (!got.ok()) return err(display(got.error()));
  if (got.value().size() != kSaltSize) return err(std::string("Corrupted salt file on bucket"));
  return std::move(got).value();
}

bool is_salt(const Read& got) { return got.ok() && got->size() == kSaltSize; }
bool is_missing(const Read& got) { return !got.ok() && got.error().is_not_found(); }

// The salt from its first read (`got`), or from `put`, the create-only write
// of `fresh` that was sent where the read found none.
Result<Bytes, std::string> settle_salt(const ObjectStore& storage, Read& got, const Created& put,
                                       const Bytes& fresh) {
  if (got.ok()) {
    if (got->size() != kSaltSize) return err(std::string("Corrupted salt file on bucket"));
    return std::move(got).value();
  }
  if (!got.error().is_not_found()) return err(display(got.error()));
  if (!put) return err(display(background_task_failed()));  // sent wherever none was read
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
                                     const Read& got, ReadIfSent& manifest) {
  if (got.ok()) return opens_under(got.value(), key);
  if (!got.error().is_not_found()) return err(display(got.error()));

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

// The answers of a round whose calls all ran, or the failure of a
// background task, as its text.
template <typename Answers>
Result<Answers, std::string> round_ran(Result<Answers, IoError> round) {
  if (!round.ok()) return err(display(round.error()));
  return std::move(round).value();
}

// The storage client; the params' secret key is wiped once it is in it.
std::shared_ptr<const ObjectStore> storage_for(SetupParams& params,
                                               const S3ClientOptions& options) {
  auto storage = std::make_shared<const S3Storage>(
      build_s3_client(ConnectionParams{params.endpoint, params.bucket, params.access_key,
                                       params.secret_key.copy(), params.region},
                      options));
  params.secret_key.wipe();
  return storage;
}

// The answers of round 1 that the later steps decide on.
struct FirstReads {
  Read salt;
  Read check;
};

// The bucket's side of a connect: the access test, the probe of the write
// conditions, the salt, the key's derivation and the passphrase's proof, in
// the three rounds of the header. Nothing is decided on an answer before
// every answer it could depend on is in, and errors are taken in the order
// of the steps.
class BucketSide {
 public:
  // `passphrase` outlives the object.
  BucketSide(SetupParams& params, const S3ClientOptions& options, const SecretBytes& passphrase)
      : passphrase_(passphrase),
        storage_(storage_for(params, options)),
        // The store learns from the probe what the service keeps as each
        // round of it ends; what it measured is kept for the next connect.
        kept_(load_kept_store_forms(params.endpoint, params.bucket)),
        probe_(storage_->probe_forms(kept_)) {}
  BucketSide(const BucketSide&) = delete;
  BucketSide& operator=(const BucketSide&) = delete;

  // The rounds, then the key proved against the workspace, once the probe's
  // last round has ended too (a failure of that round is told first).
  Result<MasterKey, std::string> unlock() {
    TAVI_TRY(FirstReads reads, read_round());
    TAVI_TRY(ReadIfSent manifest, write_round(reads));
    TAVI_TRY(Created salt_put, clean_up_round(reads));
    Result<MasterKey, std::string> key = unlocked_key(reads, manifest, salt_put);
    probe_end_->wait();
    if (!measured_) return err(display(background_task_failed()));
    return key;
  }

  // After unlock(): what the probe measured, and what was kept before.
  const StoreForms& measured() const { return *measured_; }
  const StoreForms& kept() const { return kept_; }
  // After unlock(), for the session.
  std::shared_ptr<const ObjectStore> take_storage() { return std::move(storage_); }

 private:
  // Round 1: the access test's listing, the reads of the salt and the check
  // object, the probe's scratch writes. The threads of every round are
  // there before it: a thread started within a round (above all beside the
  // key's derivation, or on a busy machine) can take tens of milliseconds to
  // run, and hold back the rest of its round. Where the host has started
  // them already, nothing is done.
  Result<FirstReads, std::string> read_round() {
    shared_worker_pool().keep_started(kConnectThreads);
    TAVI_TRY(
        auto answers,
        round_ran(all_at_once(
            [&] { return test_bucket_listing(*storage_); },
            [&] { return get_object(*storage_, kSaltKey, kSaltReadLimit); },
            [&] { return get_object(*storage_, kPassphraseCheckKey, kPassphraseCheckReadLimit); },
            [&] { probe_->write_scratch(); })));
    auto& [listed, salt, check, scratch] = answers;
    if (!listed.ok()) return err(display(listed.error()));
    return FirstReads{std::move(salt), std::move(check)};
  }

  // Round 2: the access test's write, the probe's tests, the manifest's
  // read where the check object is missing (answered; none where it was not
  // read), and last the key's derivation started beside them, taken up once
  // the other calls have their threads (it is heavy on the processor and on
  // memory). A fresh salt is made here but created only in round 3, once the
  // access test's write has passed, and once the probe has measured
  // create-only writes (the store then makes the write the way the service
  // needs, and says how it was kept).
  Result<ReadIfSent, std::string> write_round(const FirstReads& reads) {
    fresh_salt_ = is_missing(reads.salt) ? random_bytes(kSaltSize) : Bytes();
    // The key is derived beside rounds 2 and 3 from the salt read, or from
    // the fresh one where none was; it stands only if that is the salt
    // settled on.
    derived_from_ = is_salt(reads.salt) ? reads.salt.value() : fresh_salt_;
    TAVI_TRY(auto answers,
             round_ran(all_at_once(
                 [&] { return test_bucket_writing(*storage_); }, [&] { probe_->test_conditions(); },
                 [&] { return manifest_where_unchecked(reads); }, [&] { start_derivation(); })));
    auto& [written, tested, manifest, started] = answers;
    if (!written.ok()) return err(display(written.error()));
    return std::move(manifest);
  }

  ReadIfSent manifest_where_unchecked(const FirstReads& reads) const {
    if (!is_missing(reads.check)) return std::nullopt;
    return get_object(*storage_, kManifestKey, kManifestReadLimit);
  }

  void start_derivation() {
    if (derived_from_.empty()) return;
    derivation_.emplace(
        [this] { derived_ = derive_master_key(passphrase_.view(), ByteView(derived_from_)); });
  }

  // Round 3: the access test's clean-up and, on a new workspace, the salt's
  // create-only write (answered; none where a salt was read). The probe's
  // last round goes on beside them and beside the salt's and the
  // passphrase's steps after them: only the session made at the end needs
  // what it measures (the create-only writes need only what round 2
  // measured). Where the check object is to be written once the key is
  // there, the probe's objects are removed beside that write instead of
  // ahead of it.
  Result<Created, std::string> clean_up_round(const FirstReads& reads) {
    const bool check_to_write = is_missing(reads.check);
    probe_end_.emplace([this, check_to_write] {
      measured_ = probe_->clean_up([this, check_to_write] {
        if (check_to_write && derivation_) derivation_->wait();
      });
    });
    TAVI_TRY(auto answers, round_ran(all_at_once([&] { remove_connection_test(*storage_); },
                                                 [&] { return salt_where_missing(reads); })));
    return std::get<1>(std::move(answers));
  }

  Created salt_where_missing(const FirstReads& reads) const {
    if (!is_missing(reads.salt)) return std::nullopt;
    return put_object_if_absent(*storage_, kSaltKey, fresh_salt_);
  }

  // The salt settled on, the key derived from it (derived again only where
  // another member's salt was stored first), and the passphrase proved.
  Result<MasterKey, std::string> unlocked_key(FirstReads& reads, ReadIfSent& manifest,
                                              const Created& salt_put) {
    TAVI_TRY(auto salt, settle_salt(*storage_, reads.salt, salt_put, fresh_salt_));
    if (derivation_) derivation_->wait();
    if (!derived_ || salt != derived_from_) derived_ = derive_master_key(passphrase_.view(), salt);
    if (!derived_->ok()) return err(display(derived_->error()));
    MasterKey key = std::move(*derived_).value();  // zeroed whenever it is dropped
    derived_.reset();
    TAVI_TRY_VOID(check_passphrase(*storage_, key, reads.check, manifest));
    return key;
  }

  const SecretBytes& passphrase_;
  std::shared_ptr<const ObjectStore> storage_;
  const StoreForms kept_;
  const std::unique_ptr<FormsProbe> probe_;
  Bytes fresh_salt_;
  Bytes derived_from_;
  std::optional<Result<MasterKey, CryptoError>> derived_;
  std::optional<StoreForms> measured_;
  // After what they write and read: every way out waits for them first.
  std::optional<CallBeside> derivation_;
  std::optional<CallBeside> probe_end_;
};

// The workspace folder: the one asked for, or the settings folder.
Result<std::filesystem::path, std::string> workspace_folder(
    const std::optional<std::string>& asked) {
  if (asked && !asked->empty()) return std::filesystem::path(*asked);
  auto folder = settings_folder();
  if (!folder.ok()) return err(display(folder.error()));
  return std::move(folder).value();
}

// Under the AppState write lock: the new session in place of any, the
// settings saved, the measured store forms kept and the passphrase stored.
Result<ConnectionCheck, std::string> install(AppState& state, WorkspaceSession::Parts&& parts,
                                             const SavedConfig& config,
                                             const SecretBytes& passphrase,
                                             const StoreForms& measured, const StoreForms& kept) {
  auto slot = state.session->write();
  slot->reset();
  slot->emplace(std::move(parts));
  {
    std::lock_guard<std::mutex> settings(settings_mutex());
    auto saved = save_config(config);
    if (!saved.ok()) return err(display(saved.error()));
    // Kept for the next connect's probe; a failure only costs it its guess.
    const StoreForms keep = merge_store_forms(measured, kept);
    if (keep != kept) (void)keep_store_forms(config.endpoint, config.bucket, keep);
  }
  auto stored = credential_entry(config.bucket).set_secret(passphrase.view());
  if (!stored.ok()) return err(display(ConfigError::keychain(std::move(stored).error())));
  return ConnectionCheck{write_checks_of(measured)};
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
  // The settings to save and a copy of the passphrase; the params' own
  // secrets are wiped at once (the secret key once the client holds it).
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

  BucketSide bucket(params, options, passphrase);
  TAVI_TRY(MasterKey key, bucket.unlock());
  TAVI_TRY(std::filesystem::path workspace_dir, workspace_folder(params.workspace_dir));
  WorkspaceSession::Parts parts{bucket.take_storage(),
                                params.display_name,
                                std::move(workspace_dir),
                                params.default_ttl_hours,
                                params.default_lock_type == "indefinite",
                                std::move(key),
                                make_manifest_cache()};
  return install(state, std::move(parts), config, passphrase, bucket.measured(), bucket.kept());
}

void disconnect(AppState& state) {
  auto slot = state.session->write();
  if (slot->has_value()) {
    if ((*slot)->manifest_cache) clear_manifest_cache(*(*slot)->manifest_cache);
    slot->reset();  // the session's MasterKey zeroes its bytes as it is destroyed
  }
}

}  // namespace tavilund
