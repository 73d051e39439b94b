// A proxy in front of the shared moto that runs a test's step once, right
// before or right after it forwards the first request that matches: another
// member's actions then land at a chosen point between two steps of the
// member who talks through the proxy, the same way on every run.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "s3/s3_storage.hpp"
#include "support/fault_server.hpp"
#include "support/moto.hpp"
#include "sync_test_util.hpp"

namespace tavilund::testing {

class InterleavingProxy {
 public:
  enum class When { Before, After };

  InterleavingProxy() {
    server_.set_handler([this](const RecordedRequest& r, std::size_t) {
      std::optional<Step> step = take_if_matching(r);
      if (step && step->when == When::Before) step->run();
      FaultResponse answer = forward_request(r, MotoServer::shared().endpoint());
      if (step && step->when == When::After) step->run();
      return answer;
    });
  }

  // A client of `bucket` that talks through the proxy.
  S3Storage storage(const std::string& bucket) const {
    MotoServer& moto = MotoServer::shared();
    return build_s3_client(ConnectionParams{server_.endpoint(), bucket, moto.admin().access_key,
                                            moto.admin().secret_key, moto.region()},
                           sync_test_options());
  }

  // Runs `run` once, before or after forwarding the first `method` request
  // whose path ends with `key` (the object key, bucket prefix left out).
  void on(std::string method, std::string key, When when, std::function<void()> run) {
    std::lock_guard<std::mutex> held(mu_);
    pending_ = Step{std::move(method), "/" + std::move(key), when, std::move(run)};
    fired_ = false;
  }
  bool fired() const {
    std::lock_guard<std::mutex> held(mu_);
    return fired_;
  }

 private:
  struct Step {
    std::string method;
    std::string path_end;
    When when;
    std::function<void()> run;
  };

  std::optional<Step> take_if_matching(const RecordedRequest& r) {
    std::lock_guard<std::mutex> held(mu_);
    if (!pending_ || r.method != pending_->method) return std::nullopt;
    const std::string& end = pending_->path_end;
    if (r.path.size() < end.size() || r.path.compare(r.path.size() - end.size(), end.size(), end))
      return std::nullopt;
    std::optional<Step> step = std::move(pending_);
    pending_.reset();
    fired_ = true;
    return step;
  }

  mutable std::mutex mu_;
  std::optional<Step> pending_;
  bool fired_ = false;
  FaultServer server_;  // last: stops before the state its handler uses
};

}  // namespace tavilund::testing
