// Sealing and opening speed of both object forms, and SHA-256 throughput.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "crypto/envelope.hpp"
#include "crypto/random.hpp"
#include "crypto/sealed.hpp"
#include "crypto/sha256.hpp"

namespace tavilund {
namespace {

// Key and payload are made before the loop, so the timing covers sealing alone; the argument is
// the payload size in bytes.
void BM_EncryptEnvelope(benchmark::State& state) {
  const MasterKey key = MasterKey::generate();
  const Bytes payload = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto sealed = encrypt_envelope(payload, key);
    benchmark::DoNotOptimize(sealed);
  }
  // Counts plaintext, not the sealed size: 10 iterations at 1 MiB report 10,485,760 bytes.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_DecryptEnvelope(benchmark::State& state) {
  const MasterKey key = MasterKey::generate();
  // Sealed once, outside the timing; each iteration then opens this same const envelope.
  const auto sealed = encrypt_envelope(random_bytes(static_cast<std::size_t>(state.range(0))), key);
  // Must come before the loop, which dereferences the result without checking it again.
  if (!sealed.ok()) {
    state.SkipWithError("sealing failed");
    return;
  }
  for (auto _ : state) {
    auto opened = decrypt_envelope(*sealed, key);
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_EncryptSimple(benchmark::State& state) {
  const MasterKey key = MasterKey::generate();
  const Bytes payload = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto sealed = encrypt(payload, key);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Sha256Hex(benchmark::State& state) {
  const Bytes payload = random_bytes(static_cast<std::size_t>(state.range(0)));
  // Passing the digest to DoNotOptimize keeps the compiler from dropping a hash nobody reads.
  for (auto _ : state) benchmark::DoNotOptimize(sha256_hex(payload));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Each Arg below reaches its benchmark as state.range(0), so 20 * kMiB runs with 20,971,520 bytes.
constexpr std::int64_t kMiB = 1 << 20;
BENCHMARK(BM_EncryptEnvelope)->Arg(kMiB)->Arg(20 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptEnvelope)->Arg(kMiB)->Arg(20 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptSimple)->Arg(kMiB)->Arg(20 * kMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256Hex)->Arg(kMiB)->Arg(20 * kMiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavilund

// Expands to main, so it has to stand outside the namespaces.
BENCHMARK_MAIN();
