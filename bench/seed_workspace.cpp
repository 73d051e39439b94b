// seed_workspace: fills a connected workspace that has no index yet with
// FILES files of 48 random bytes ("seed-000000.txt", … in the root folder),
// as an upload of them would leave it: each file's blob sealed and written
// create-only under the identifier minted from its content, then one index
// listing them all, written create-only. For the benchmarks, which need big
// workspaces: a host uploading them in batches spends most of its time on
// the requests each file's upload makes besides its blob's write.
//
//   seed_workspace ENDPOINT BUCKET FILES UPLOADED_BY
//
// The keys, the region and the passphrase come from the environment
// (TAVILUND_SEED_ACCESS_KEY, TAVILUND_SEED_SECRET_KEY, TAVILUND_SEED_REGION,
// TAVILUND_SEED_PASSPHRASE); the salt is the workspace's (a host has
// connected to the bucket first). Exits 0 when every file is listed, 1 with a
// line on standard error otherwise.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "crypto/kdf.hpp"
#include "crypto/random.hpp"
#include "lib/clock.hpp"
#include "lib/task_runtime.hpp"
#include "locks/lock_body_cache.hpp"
#include "manifest/manifest_fetch.hpp"
#include "manifest/manifest_write.hpp"
#include "manifest/object_keys.hpp"
#include "manifest/staleness.hpp"
#include "s3/object_store.hpp"
#include "s3/read_limits.hpp"
#include "s3/s3_storage.hpp"
#include "session/connect.hpp"
#include "uploads/upload_source.hpp"

namespace tavilund {
namespace {

constexpr std::size_t kContentBytes = 48;
constexpr std::size_t kWritesInFlight = 32;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

int fail(const std::string& what) {
  std::fprintf(stderr, "seed_workspace: %s\n", what.c_str());
  return 1;
}

struct Seeded {
  std::string file_id;
  FileEntry entry;
  std::string error;  // empty when the blob is stored
};

int seed(const std::string& endpoint, const std::string& bucket, int files,
         const std::string& uploaded_by) {
  S3ClientOptions options;
  options.attempt_timeout = std::chrono::seconds(30);
  options.operation_timeout = std::chrono::seconds(120);
  const S3Storage storage =
      build_s3_client(ConnectionParams{endpoint, bucket, env_or_empty("TAVILUND_SEED_ACCESS_KEY"),
                                       env_or_empty("TAVILUND_SEED_SECRET_KEY"),
                                       env_or_empty("TAVILUND_SEED_REGION")},
                      options);
  auto salt = get_object(storage, kSaltKey, kSaltReadLimit);
  if (!salt.ok()) return fail("the salt cannot be read: " + display(salt.error()));
  auto key = derive_master_key(env_or_empty("TAVILUND_SEED_PASSPHRASE"), salt.value());
  if (!key.ok()) return fail("the key cannot be derived");

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / fmt::format("tavilund-seed-{}", getpid());
  std::filesystem::create_directories(dir);
  std::vector<int> numbers(static_cast<std::size_t>(files));
  for (int i = 0; i < files; ++i) numbers[static_cast<std::size_t>(i)] = i;

  const Clock& clock = system_clock();
  auto seeded = map_bounded(numbers, kWritesInFlight, [&](int i) -> Seeded {
    Seeded out;
    const std::filesystem::path path = dir / fmt::format("seed-{:06}.txt", i);
    {
      const Bytes content = random_bytes(kContentBytes);
      std::ofstream file(path, std::ios::binary);
      file.write(reinterpret_cast<const char*>(content.data()),
                 static_cast<std::streamsize>(content.size()));
      if (!file.flush()) {
        out.error = "cannot write " + path.string();
        return out;
      }
    }
    auto hashed = hash_upload_source(path, key.value());
    if (!hashed.ok()) {
      out.error = "cannot hash " + path.string();
      return out;
    }
    const HashedSource& source = hashed.value();
    out.file_id = source.digest.minter.candidate(0);
    const SealedSource body(source, key.value());
    auto written = put_object(storage, blob_key(out.file_id), PutBody(body), true);
    std::filesystem::remove(path);
    if (!written.ok()) {
      out.error = "cannot write the blob of " + path.string() + ": " + display(written.error());
      return out;
    }
    out.entry.name = upload_name_of(path);
    out.entry.size = source.size;
    out.entry.checksum_sha256 = source.digest.checksum;
    out.entry.uploaded_by = uploaded_by;
    out.entry.uploaded_at = clock.now();
    out.entry.version = 1;
    return out;
  });
  std::filesystem::remove_all(dir);

  Manifest manifest;
  fill_random(manifest.salt);
  for (auto& one : seeded) {
    if (!one.ok()) return fail("a write task failed");
    Seeded& s = one.value();
    if (!s.error.empty()) return fail(s.error);
    if (!manifest.files.emplace(s.file_id, std::move(s.entry)).second) {
      return fail("two seeded files share identifier " + s.file_id);
    }
  }

  const std::string name = uploaded_by;
  const auto cache = make_manifest_cache();
  std::mutex write_lock;
  LockBodyCacheSlot lock_bodies;
  Sightings sightings;
  const SessionView view{storage,    key.value(),    name,        *cache,
                         write_lock, system_clock(), lock_bodies, sightings};
  auto saved = save_manifest_if_unchanged(view, manifest, std::nullopt);
  if (!saved.ok()) return fail("the index cannot be written: " + display(saved.error()));
  return 0;
}

}  // namespace
}  // namespace tavilund

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: seed_workspace ENDPOINT BUCKET FILES UPLOADED_BY\n");
    return 2;
  }
  const int files = std::atoi(argv[3]);
  if (files <= 0) return tavilund::fail("FILES must be a positive number");
  return tavilund::seed(argv[1], argv[2], files, argv[4]);
}
