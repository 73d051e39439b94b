/*
 * Remembers, per endpoint and bucket, the store forms last measured, in one JSON file in the
 * settings folder. Both public functions go through read_kept, which turns every read failure into
 * an empty list, so loading cannot fail. Keeping reads the list, swaps one entry and rewrites the
 * whole file; two of these running at once could lose an entry, hence the caller's lock.
 */
#include "session/kept_store_forms.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "lib/atomic_write.hpp"
#include "lib/json_reader.hpp"
#include "lib/local_file.hpp"

namespace tavilund {
namespace {

// Far more than any number of stores a member connects to.
constexpr std::uint64_t kMaxFileBytes = std::uint64_t{1024} * 1024;

struct KeptStore {
  std::string endpoint;
  std::string bucket;
  StoreForms forms;
};

struct KeptStores {
  std::vector<KeptStore> stores;
};

const json::Record<KeptStore>& kept_store_record() {
  static const auto r = json::Record<KeptStore>("KeptStore")
                            .field("endpoint", &KeptStore::endpoint)
                            .field("bucket", &KeptStore::bucket)
                            .field("forms", &KeptStore::forms, store_forms_record());
  return r;
}

const json::Record<KeptStores>& kept_stores_record() {
  // UseDefault lets a file without the "stores" key read as an empty list rather than fail.
  static const auto r = json::Record<KeptStores>("KeptStores")
                            .field("stores", &KeptStores::stores,
                                   json::vector_of(kept_store_record()), json::Missing::UseDefault);
  return r;
}

Result<std::filesystem::path, ConfigError> forms_path() {
  TAVI_TRY(auto folder, settings_folder());
  return folder / kStoreFormsFileName;
}

// The file's entries; none when it is missing, unreadable or corrupt.
KeptStores read_kept(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, kMaxFileBytes);
  if (!bytes.ok()) return {};
  // The view borrows from bytes, which must stay alive until the read below is done.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto read = json::read_text(text, kept_stores_record());
  if (!read.ok()) return {};
  return std::move(read).value();
}

bool is_store(const KeptStore& s, std::string_view endpoint, std::string_view bucket) {
  return s.endpoint == endpoint && s.bucket == bucket;
}

}  // namespace

StoreForms load_kept_store_forms(std::string_view endpoint, std::string_view bucket) {
  auto path = forms_path();
  if (!path.ok()) return {};
  const KeptStores kept = read_kept(path.value());
  for (const KeptStore& s : kept.stores) {
    if (is_store(s, endpoint, bucket)) return s.forms;
  }
  return {};
}

Status<ConfigError> keep_store_forms(std::string_view endpoint, std::string_view bucket,
                                     const StoreForms& forms) {
  TAVI_TRY(auto path, forms_path());
  // After a corrupt file this list starts empty, so the rewrite holds just the entry added below.
  KeptStores kept = read_kept(path);
  // Removing before adding keeps one entry per store and moves it to the end: with A, B, C in the
  // file, keeping A writes B, C, A.
  std::erase_if(kept.stores, [&](const KeptStore& s) { return is_store(s, endpoint, bucket); });
  kept.stores.push_back(KeptStore{std::string(endpoint), std::string(bucket), forms});
  // On a first connect the folder may not exist yet, and the write below needs it.
  auto made = create_folders(path.parent_path(), 0700);
  if (!made.ok()) return err(ConfigError::io(std::move(made).error()));
  const std::string text = json::write_text(kept, kept_stores_record(), json::Layout::Pretty);
  auto written = write_file_atomic_here(path, text, 0600);
  if (!written.ok()) return err(ConfigError::io(std::move(written).error()));
  return kOk;
}

}  // namespace tavilund
