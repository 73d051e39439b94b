// Meeting points for concurrency tests. Every wait is bounded (60 s: far more
// than a loaded machine takes to schedule a thread), so a test whose threads
// never meet fails instead of hanging.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tavilund::testing {

inline constexpr std::chrono::seconds kSyncTimeout{60};

// Waits (polling every millisecond) until `done` holds. Returns false when it
// still does not hold after kSyncTimeout.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kSyncTimeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// `count` arrivals open it; waiters pass once it is open.
class Rendezvous {
 public:
  explicit Rendezvous(int count) : left_(count) {}

  // Counts one arrival.
  void arrive() {
    const std::lock_guard<std::mutex> held(mutex_);
    if (left_ > 0 && --left_ == 0) opened_.notify_all();
  }
  // Waits until it is open. Returns false on timeout.
  bool wait() {
    std::unique_lock<std::mutex> held(mutex_);
    return opened_.wait_for(held, kSyncTimeout, [this] { return left_ == 0; });
  }
  bool arrive_and_wait() {
    arrive();
    return wait();
  }
  // Opens it whatever the count (also to release waiters after a failure).
  void open() {
    const std::lock_guard<std::mutex> held(mutex_);
    left_ = 0;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int left_;
};

// A Rendezvous of one: the test opens it, workers wait for it.
class Gate : public Rendezvous {
 public:
  Gate() : Rendezvous(1) {}
};

}  // namespace tavilund::testing
