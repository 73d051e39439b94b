// CallBeside: one call started on a helper of the shared worker pool
// (lib/worker_pool.hpp) while the caller goes on with its own steps, and
// waited for later: for a request that needs nothing the caller does next
// and that the caller's next steps need nothing of, sent beside them.
//
// The call runs to its end whatever the caller does meanwhile; wait() (or
// the destructor) returns once it has. Where no helper can be had, the call
// runs on the calling thread at once, before the constructor returns: the
// same steps, one after the other.
//
// Thread-safety: the call runs on another thread than the caller's steps;
// what both touch they must guard themselves, or touch only after wait().
// One thread makes and destroys a CallBeside; wait() may be called from any
// number of threads at once while it lives.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "lib/worker_pool.hpp"

namespace tavilund {

class CallBeside {
 public:
  explicit CallBeside(std::function<void()> call) : state_(std::make_shared<State>()) {
    auto run = [state = state_, call = std::move(call)]() mutable {
      try {
        call();
      } catch (...) {
        // Nothing thrown escapes a call: its own results say what it did.
      }
      const std::lock_guard<std::mutex> held(state->mu);
      state->done = true;
      state->ended.notify_all();
    };
    auto started = std::make_shared<decltype(run)>(std::move(run));
    if (!shared_worker_pool().post([started] { (*started)(); }).ok()) (*started)();
  }
  ~CallBeside() { wait(); }
  CallBeside(const CallBeside&) = delete;
  CallBeside& operator=(const CallBeside&) = delete;

  // Returns once the call has ended.
  void wait() {
    std::unique_lock<std::mutex> held(state_->mu);
    state_->ended.wait(held, [this] { return state_->done; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable ended;
    bool done = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace tavilund
