// What the client spends on a large upload, stage by stage, and on a whole
// batch with no network in the way:
//
//   BM_HashSource         the first pass over a 20 MiB source: read a piece
//                         at a time and hashed for its checksum and its
//                         identifier
//   BM_ContentDigest      the same two hashes over content in memory
//   BM_SealedPass         the second pass, as the transport pulls it in
//                         pieces of curl's upload buffer (64 KiB): read
//                         again, hashed again and sealed
//   BM_SealInPlace        the envelope sealing of content in memory, where
//                         it lies
//   BM_BatchOnMemoryStore 20 files of 20 MiB through the batch engine onto a
//                         memory store (8 lanes): both passes, the store's
//                         copy of each blob, the commit
//
//   upload_bench --benchmark_filter=Batch
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_workspace.hpp"
#include "crypto/envelope.hpp"
#include "crypto/random.hpp"
#include "lib/buffer_pool.hpp"
#include "manifest/file_names.hpp"
#include "manifest/manifest_fetch.hpp"
#include "s3/memory_store.hpp"
#include "uploads/batch_engine.hpp"
#include "uploads/upload_source.hpp"

namespace tavilund {
namespace {

constexpr std::size_t kFileBytes = std::size_t{20} << 20;
constexpr int kBatchFiles = 20;

// A folder of random sources under the system's temporary folder, removed
// at exit.
class Sources {
 public:
  Sources()
      : dir_(std::filesystem::temp_directory_path() / fmt::format("upload-bench-{}", ::getpid())) {
    std::filesystem::create_directories(dir_);
    for (int i = 0; i < kBatchFiles; ++i) {
      const Bytes content = random_bytes(kFileBytes);
      std::ofstream out(path(i), std::ios::binary);
      out.write(reinterpret_cast<const char*>(content.data()),
                static_cast<std::streamsize>(content.size()));
    }
  }
  ~Sources() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path path(int i) const { return dir_ / fmt::format("large-{:02}.bin", i); }
  std::vector<std::filesystem::path> all() const {
    std::vector<std::filesystem::path> out;
    for (int i = 0; i < kBatchFiles; ++i) out.push_back(path(i));
    return out;
  }

 private:
  std::filesystem::path dir_;
};

const Sources& sources() {
  static const Sources s;
  return s;
}

void BM_HashSource(benchmark::State& state) {
  const MasterKey key = MasterKey::generate();
  const std::filesystem::path source = sources().path(0);
  BufferPool kept(1, kNoKeptBytesBound);
  for (auto _ : state) {
    auto hashed = hash_upload_source(source, key, kept);
    if (!hashed.ok()) {
      state.SkipWithError("hashing failed");
      break;
    }
    benchmark::DoNotOptimize(hashed->digest.checksum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}

void BM_ContentDigest(benchmark::State& state) {
  const MasterKey key = MasterKey::generate();
  const Bytes content = random_bytes(kFileBytes);
  for (auto _ : state) benchmark::DoNotOptimize(ContentDigest::of(key, content).checksum);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}

void BM_SealedPass(benchmark::State& state) {
  const MasterKey key = MasterKey::generate();
  BufferPool kept(1, kNoKeptBytesBound);
  auto hashed = hash_upload_source(sources().path(0), key, kept);
  if (!hashed.ok()) {
    state.SkipWithError("hashing failed");
    return;
  }
  const SealedSource body(*hashed, key);
  Bytes piece(std::size_t{64} << 10);
  for (auto _ : state) {
    auto pass = body.open();
    if (!pass.ok()) {
      state.SkipWithError("no pass");
      break;
    }
    std::uint64_t given = 0;
    for (;;) {
      auto n = (*pass)->read(piece);
      if (!n.ok() || *n == 0) break;
      given += *n;
    }
    if (given != body.size()) {
      state.SkipWithError("the pass failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}

void BM_SealInPlace(benchmark::State& state) {
  const MasterKey key = MasterKey::generate();
  Bytes envelope = random_bytes(kFileBytes + kEnvelopeOverhead);
  for (auto _ : state) {
    if (!seal_envelope_in_place(envelope, key).ok()) {
      state.SkipWithError("sealing failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kFileBytes));
}

// A member's session on a memory store of its own.
using MemorySession = BenchSession<MemoryStore>;

void BM_BatchOnMemoryStore(benchmark::State& state) {
  const std::vector<std::filesystem::path> paths = sources().all();
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<MemorySession>();
    state.ResumeTiming();
    auto added = upload_batch(session->view(), UploadEventFn(), BatchRequest{paths, "", {}},
                              std::make_shared<UploadCancelFlag>());
    if (!added.ok() || added->size() != paths.size()) {
      state.SkipWithError("the batch failed");
      break;
    }
    state.PauseTiming();
    session.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kBatchFiles * static_cast<std::int64_t>(kFileBytes));
}

BENCHMARK(BM_HashSource)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ContentDigest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SealedPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SealInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchOnMemoryStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavilund

BENCHMARK_MAIN();
