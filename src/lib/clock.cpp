/*
 * Backs the real clock with the system's wall and monotonic clocks, and the manual one with a
 * single mutex-guarded time that both of its readings come from.
 */
#include "lib/clock.hpp"

#include <chrono>
#include <thread>

namespace tavilund {

UtcTime SystemClock::now() const { return now_utc(); }

Duration SystemClock::steady() const {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  return Duration::from_nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

void SystemClock::pause(std::chrono::milliseconds d) const { std::this_thread::sleep_for(d); }

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

UtcTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

Duration ManualClock::steady() const {
  // now() takes the mutex itself, and std::mutex is not recursive, so no lock may be held here.
  const UtcTime t = now();
  // A time before the epoch reads as zero: a steady reading is never negative.
  if (t.seconds < 0) return Duration{};
  return Duration{t.seconds, t.nanos};
}

void ManualClock::set(UtcTime t) {
  std::lock_guard lock(mutex_);
  now_ = t;
}

bool ManualClock::advance(Duration d) {
  std::lock_guard lock(mutex_);
  // Reading and storing under one lock keeps concurrent advances from losing a step.
  const auto next = checked_add(now_, d);
  if (!next) return false;
  now_ = *next;
  return true;
}

}  // namespace tavilund
