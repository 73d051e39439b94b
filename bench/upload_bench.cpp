// Batch upload throughput against moto, side by side with `rclone copy` onto
// an encrypting (crypt) remote in the same moto: 200 files of 256 KiB and 20
// files of 20 MiB. Prints files/s, MB/s, our ratio to rclone (above 1: we
// are faster) and the peak resident memory of each run.
//
//   upload_bench               both batches
//   upload_bench small|large   one of them
//
// Our peak is this process's high-water mark, reset before each run through
// /proc/self/clear_refs; rclone's is the largest of the waited children.
// Without rclone on PATH only our numbers are printed.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "crypto/master_key.hpp"
#include "lib/clock.hpp"
#include "s3/s3_storage.hpp"
#include "support/moto.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "sync/batch_engine.hpp"
#include "sync/manifest_fetch.hpp"

namespace tavilund {
namespace {

struct Shape {
  const char* label;
  std::size_t files;
  std::size_t bytes;
};

struct Run {
  double seconds = 0;
  long peak_kib = 0;
  bool ok = false;
};

std::vector<std::filesystem::path> make_files(const testing::TempDir& dir, const Shape& shape) {
  std::mt19937_64 random(42);
  std::vector<std::filesystem::path> out;
  std::vector<std::uint64_t> words(shape.bytes / 8 + 1);
  for (std::size_t i = 0; i < shape.files; ++i) {
    for (auto& w : words) w = random();  // incompressible and distinct per file
    const auto path = dir / fmt::format("{}-{:04}.bin", shape.label, i);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(words.data()),
               static_cast<std::streamsize>(shape.bytes));
    out.push_back(path);
  }
  return out;
}

long own_peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void reset_own_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

S3Storage storage_for(const std::string& bucket) {
  auto& moto = testing::MotoServer::shared();
  return build_s3_client(ConnectionParams{moto.endpoint(), bucket, moto.admin().access_key,
                                          moto.admin().secret_key, moto.region()});
}

Run run_ours(const std::vector<std::filesystem::path>& files) {
  const S3Storage storage = storage_for(testing::MotoServer::shared().create_bucket());
  const MasterKey key = MasterKey::generate();
  const std::string name = "bench";
  auto cache = make_manifest_cache();
  std::mutex write_lock;
  const SessionView view{storage, key, name, *cache, write_lock, system_clock()};

  reset_own_peak();
  const auto start = std::chrono::steady_clock::now();
  auto added = upload_batch(view, UploadEventFn(), BatchRequest{files, "", {}},
                            std::make_shared<UploadCancelFlag>());
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kib = own_peak_kib();
  r.ok = added.ok() && added->size() == files.size();
  if (!added.ok()) std::fprintf(stderr, "our batch failed: %s\n", display(added.error()).c_str());
  return r;
}

std::vector<std::pair<std::string, std::string>> rclone_env(const std::string& bucket,
                                                            const std::string& obscured) {
  auto& moto = testing::MotoServer::shared();
  return {{"RCLONE_CONFIG_MOTO_TYPE", "s3"},
          {"RCLONE_CONFIG_MOTO_PROVIDER", "Other"},
          {"RCLONE_CONFIG_MOTO_ACCESS_KEY_ID", moto.admin().access_key},
          {"RCLONE_CONFIG_MOTO_SECRET_ACCESS_KEY", moto.admin().secret_key},
          {"RCLONE_CONFIG_MOTO_ENDPOINT", moto.endpoint()},
          {"RCLONE_CONFIG_MOTO_REGION", moto.region()},
          {"RCLONE_CONFIG_MOTO_FORCE_PATH_STYLE", "true"},
          {"RCLONE_CONFIG_SEALED_TYPE", "crypt"},
          {"RCLONE_CONFIG_SEALED_REMOTE", "moto:" + bucket + "/rclone"},
          {"RCLONE_CONFIG_SEALED_PASSWORD", obscured},
          {"RCLONE_CONFIG", "/dev/null"},
          // The endpoint is plain http: a CA bundle set for other tools
          // would only make rclone's S3 client refuse to start.
          {"AWS_CA_BUNDLE", ""}};
}

std::optional<Run> run_rclone(const std::filesystem::path& folder) {
  if (!testing::find_executable("rclone")) return std::nullopt;
  testing::SpawnOptions obscure;
  obscure.argv = {"rclone", "obscure", "bench passphrase"};
  auto obscured = testing::run_process(obscure, std::chrono::seconds(30));
  if (!obscured.ok() || obscured->exit_status != 0) return std::nullopt;
  std::string password = obscured->output;
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
    password.pop_back();

  testing::SpawnOptions copy;
  copy.argv = {"rclone", "copy", folder.string(), "sealed:", "--transfers", "8", "--checkers", "8"};
  copy.env = rclone_env(testing::MotoServer::shared().create_bucket(), password);
  const auto start = std::chrono::steady_clock::now();
  auto done = testing::run_process(copy, std::chrono::minutes(30));
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  r.peak_kib = children.ru_maxrss;
  r.ok = done.ok() && done->exit_status == 0;
  if (!r.ok) {
    std::fprintf(stderr, "rclone failed: %s\n",
                 done.ok() ? done->output.c_str() : done.error().c_str());
  }
  return r;
}

void report(const char* who, const Shape& shape, const Run& r) {
  const double mb = static_cast<double>(shape.files * shape.bytes) / 1e6;
  std::printf("  %-8s %7.2f s %9.1f files/s %8.1f MB/s  peak %7.1f MiB%s\n", who, r.seconds,
              static_cast<double>(shape.files) / r.seconds, mb / r.seconds,
              static_cast<double>(r.peak_kib) / 1024.0, r.ok ? "" : "  (FAILED)");
}

void bench(const Shape& shape) {
  testing::TempDir dir(fmt::format("upload-bench-{}", shape.label));
  const auto files = make_files(dir, shape);
  std::printf("%s: %zu files x %zu KiB\n", shape.label, shape.files, shape.bytes / 1024);
  const Run ours = run_ours(files);
  report("tavilund", shape, ours);
  const auto theirs = run_rclone(dir.path());
  if (!theirs) {
    std::printf("  rclone   not found on PATH\n");
    return;
  }
  report("rclone", shape, *theirs);
  std::printf("  ratio    %.2f (rclone time / our time)\n", theirs->seconds / ours.seconds);
}

}  // namespace
}  // namespace tavilund

int main(int argc, char** argv) {
  using tavilund::Shape;
  const Shape small{"small", 200, 256 * 1024};
  const Shape large{"large", 20, 20 * 1024 * 1024};
  const std::string only = argc > 1 ? argv[1] : "";
  if (only.empty() || only == "small") tavilund::bench(small);
  if (only.empty() || only == "large") tavilund::bench(large);
  return 0;
}
