// A proxy in front of the shared moto that runs a test's step once, right
// before or right after it forwards the first request that matches: another
// member's actions then land at a chosen point between two steps of the
// member who talks through the proxy, the same way on every run.
//
// It can also hold one request: the first that matches is kept, unforwarded,
// until the test releases it, and only then reaches the service. The client
// that sent it sees no answer meanwhile (it gives up and tries again, as over
// a slow network), so a held write is one that arrives late, after whatever
// the test did while it was held.
#pragma once

#include <chrono>
#include <condition_variable>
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

  explicit InterleavingProxy(Moto moto = Moto::Iam) : moto_(moto) {
    server_.set_handler([this](const RecordedRequest& r, std::size_t) {
      if (cut_off(r)) {
        FaultResponse gone;
        gone.mode = FaultResponse::Mode::CloseWithoutAnswer;
        return gone;
      }
      const bool was_held = hold_if_matching(r);
      std::optional<Step> step = take_if_matching(r);
      if (step && step->when == When::Before) step->run();
      FaultResponse answer =
          forward_request(r, moto_ == Moto::Plain ? PlainMoto::shared().endpoint()
                                                  : MotoServer::shared().endpoint());
      if (step && step->when == When::After) step->run();
      if (was_held) delivered();
      return answer;
    });
  }

  // A client of `bucket` that talks through the proxy.
  S3Storage storage(const std::string& bucket,
                    S3ClientOptions options = sync_test_options()) const {
    return moto_client_at(server_.endpoint(), moto_, bucket, std::move(options));
  }

  // Runs `run` once, before or after forwarding the first `method` request
  // whose path ends with `key` (the object key, bucket prefix left out).
  void on(std::string method, std::string key, When when, std::function<void()> run) {
    std::lock_guard<std::mutex> held(mu_);
    pending_ = Step{std::move(method), "/" + std::move(key), false, when, std::move(run)};
    fired_ = false;
  }
  // The same for the first `method` request to a key that begins with
  // `key_prefix` (keys with a part of their own, such as a staging key).
  void on_prefix(std::string method, const std::string& bucket, std::string key_prefix, When when,
                 std::function<void()> run) {
    std::lock_guard<std::mutex> held(mu_);
    pending_ = Step{std::move(method), "/" + bucket + "/" + std::move(key_prefix), true, when,
                    std::move(run)};
    fired_ = false;
  }
  bool fired() const {
    std::lock_guard<std::mutex> held(mu_);
    return fired_;
  }

  // A held request goes on when the proxy goes.
  ~InterleavingProxy() { release_held(); }

  enum class Holding { First, All };
  // Holds the first `method` request to a key that begins with `key_prefix`,
  // or every such request (a client's tries again included) with All.
  void hold_prefix(std::string method, const std::string& bucket, std::string key_prefix,
                   Holding which = Holding::First) {
    std::lock_guard<std::mutex> held(mu_);
    hold_ = Hold{std::move(method),
                 "/" + bucket + "/" + std::move(key_prefix),
                 which == Holding::All,
                 false,
                 false,
                 0};
  }
  // Waits until every request held so far has reached the service after its
  // release (false after `limit`).
  bool wait_until_delivered(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> held(mu_);
    return changed_.wait_for(held, limit, [this] { return !hold_ || hold_->in_flight == 0; });
  }

  // From the first `method` request to a key that begins with `key_prefix`
  // on (that one forwarded), every request is closed without an answer: the
  // member behind the proxy is gone, as if its process had ended there.
  void cut_off_after(std::string method, const std::string& bucket, std::string key_prefix) {
    std::lock_guard<std::mutex> held(mu_);
    cut_ = Cut{std::move(method), "/" + bucket + "/" + std::move(key_prefix), false};
  }
  void reconnect() {
    std::lock_guard<std::mutex> held(mu_);
    cut_.reset();
  }
  // Waits until a request is held (false after `limit` without one).
  bool wait_until_held(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> held(mu_);
    return changed_.wait_for(held, limit, [this] { return hold_ && hold_->holding; });
  }
  // Lets the held request (if any) go on to the service.
  void release_held() {
    {
      std::lock_guard<std::mutex> held(mu_);
      if (hold_) hold_->released = true;
    }
    changed_.notify_all();
  }

 private:
  struct Step {
    std::string method;
    std::string path_end;  // or the path's beginning, with `prefix`
    bool prefix;
    When when;
    std::function<void()> run;
  };

  struct Hold {
    std::string method;
    std::string path_start;
    bool all;       // every matching request, not only the first
    bool holding;   // a request was held
    bool released;  // the test let them go (or the proxy is going)
    int in_flight;  // held requests not yet answered by the service
  };
  struct Cut {
    std::string method;
    std::string path_start;
    bool cut;  // the request was seen: everything from now on is cut off
  };

  // True when `r` is held (and now released, on its way to the service).
  bool hold_if_matching(const RecordedRequest& r) {
    std::unique_lock<std::mutex> held(mu_);
    if (!hold_ || hold_->released || (hold_->holding && !hold_->all) || r.method != hold_->method ||
        r.path.rfind(hold_->path_start, 0) != 0) {
      return false;
    }
    hold_->holding = true;
    ++hold_->in_flight;
    changed_.notify_all();
    changed_.wait(held, [this] { return hold_->released; });
    return true;
  }
  void delivered() {
    {
      std::lock_guard<std::mutex> held(mu_);
      --hold_->in_flight;
    }
    changed_.notify_all();
  }
  bool cut_off(const RecordedRequest& r) {
    std::lock_guard<std::mutex> held(mu_);
    if (!cut_) return false;
    if (cut_->cut) return true;
    if (r.method == cut_->method && r.path.rfind(cut_->path_start, 0) == 0) cut_->cut = true;
    return false;
  }

  std::optional<Step> take_if_matching(const RecordedRequest& r) {
    std::lock_guard<std::mutex> held(mu_);
    if (!pending_ || r.method != pending_->method) return std::nullopt;
    const std::string& end = pending_->path_end;
    if (pending_->prefix) {
      if (r.path.rfind(end, 0) != 0) return std::nullopt;
    } else if (r.path.size() < end.size() ||
               r.path.compare(r.path.size() - end.size(), end.size(), end)) {
      return std::nullopt;
    }
    std::optional<Step> step = std::move(pending_);
    pending_.reset();
    fired_ = true;
    return step;
  }

  Moto moto_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::optional<Hold> hold_;
  std::optional<Cut> cut_;
  std::optional<Step> pending_;
  bool fired_ = false;
  FaultServer server_;  // last: stops before the state its handler uses
};

}  // namespace tavilund::testing
