// Storage client throughput: 4 KiB PUT+GET pairs from 1, 8 and 32 threads
// sharing one storage handle, against moto and against our keep-alive fault
// server, with the connections that had to be opened for them (the rest were
// reused), and the cost of signing one request.
//
// moto answers every request with "Connection: close", so against it every
// request opens a connection; the fault-server run shows the reuse.
//
//   s3_bench --benchmark_filter=Moto       (starts moto on first use)
//   s3_bench --benchmark_filter=KeepAlive
//   s3_bench --benchmark_filter=Sign
#include <benchmark/benchmark.h>

#include <optional>

#include <fmt/format.h>

#include "lib/clock.hpp"
#include "s3/object_store.hpp"
#include "s3/s3_storage.hpp"
#include "s3/sigv4.hpp"
#include "support/fault_server.hpp"
#include "support/moto.hpp"

namespace tavilund {
namespace {

const S3Storage& shared_storage() {
  static const S3Storage storage = [] {
    testing::MotoServer& moto = testing::MotoServer::shared();
    return build_s3_client(ConnectionParams{moto.endpoint(), moto.create_bucket(),
                                            moto.admin().access_key, moto.admin().secret_key,
                                            moto.region()});
  }();
  return storage;
}

void put_get_pairs(benchmark::State& state, const S3Storage& storage,
                   const std::function<std::size_t()>& server_count) {
  const Bytes body(4096, 0x5a);
  const std::string key = fmt::format("bench/t{}/object", state.thread_index());
  TransportStats before{};
  std::size_t server_before = 0;  // the server's own count at the start
  if (state.thread_index() == 0) {
    before = storage.client().transport_stats();
    server_before = server_count();
  }
  for (auto _ : state) {
    if (!put_object(storage, key, body, false).ok()) {
      state.SkipWithError("PUT failed");
      break;
    }
    auto read = get_object(storage, key, kBlobReadLimit);
    if (!read.ok() || read->size() != body.size()) {
      state.SkipWithError("GET failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());  // PUT+GET pairs, summed over threads
  if (state.thread_index() == 0) {
    // Every thread has left its loop here: the counts cover the whole run.
    const TransportStats after = storage.client().transport_stats();
    const auto transfers = static_cast<double>(after.transfers - before.transfers);
    const auto opened = static_cast<double>(after.new_connections - before.new_connections);
    state.counters["requests"] = transfers;
    state.counters["connections_opened"] = opened;
    state.counters["connections_reused"] = transfers - opened;
    state.counters["server_count"] = static_cast<double>(server_count() - server_before);
  }
}

// server_count: the requests moto logged.
void BM_PutGetPairs4KiB_Moto(benchmark::State& state) {
  put_get_pairs(state, shared_storage(),
                [] { return testing::MotoServer::shared().request_count(); });
}
BENCHMARK(BM_PutGetPairs4KiB_Moto)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// server_count: the connections the fault server accepted.
testing::FaultServer& keep_alive_server() {
  static testing::FaultServer server;
  static const bool configured = [] {
    server.set_handler([](const testing::RecordedRequest& r, std::size_t) {
      testing::FaultResponse a;
      if (r.method == "GET") a.body.assign(4096, 'z');
      return a;
    });
    return true;
  }();
  (void)configured;
  return server;
}

void BM_PutGetPairs4KiB_KeepAlive(benchmark::State& state) {
  static const S3Storage storage = build_s3_client(
      ConnectionParams{keep_alive_server().endpoint(), "bench", "AK", "SK", "us-east-1"});
  put_get_pairs(state, storage, [] { return keep_alive_server().connections_accepted(); });
}
BENCHMARK(BM_PutGetPairs4KiB_KeepAlive)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

void BM_SignRequest(benchmark::State& state) {
  const NameValueList headers = {{"host", "127.0.0.1:9000"}, {"if-none-match", "*"}};
  const NameValueList query;
  const std::string hash = payload_hash(Bytes(4096, 0x5a));
  const UtcTime now = now_utc();
  for (auto _ : state) {
    NameValueList added = sign_s3_request(
        UnsignedRequest{"PUT", "/bucket/.tavilund/files/0123456789ab", &query, &headers, hash},
        SigningCredentials{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "us-east-1"},
        now);
    benchmark::DoNotOptimize(added);
  }
}
BENCHMARK(BM_SignRequest);

void BM_PayloadHash4KiB(benchmark::State& state) {
  const Bytes body(4096, 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(payload_hash(body));
  state.SetBytesProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_PayloadHash4KiB);

}  // namespace
}  // namespace tavilund

BENCHMARK_MAIN();
