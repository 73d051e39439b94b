#include "lib/clock.hpp"

namespace tavilund {

UtcTime SystemClock::now() const { return now_utc(); }

const Clock& system_clock() {
  static const SystemClock clock;
  return clock;
}

UtcTime ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualClock::set(UtcTime t) {
  std::lock_guard lock(mutex_);
  now_ = t;
}

bool ManualClock::advance(Duration d) {
  std::lock_guard lock(mutex_);
  const auto next = checked_add(now_, d);
  if (!next) return false;
  now_ = *next;
  return true;
}

}  // namespace tavilund
