// Clock: the seam through which code reads the current time and waits for
// time to pass, so that tests can fix or step it and never wait in real time.
// Production code passes system_clock(); tests pass a ManualClock. A clock
// gives two readings: the wall time (now), which a member may have set wrong
// and which may jump, and a steady reading, which nobody sets: what spans this
// process measures itself (how long it has seen something unchanged, how long
// since it wrote something) are taken on it.
//
// Thread-safety: every Clock may be read from any thread at once; ManualClock
// may also be set and advanced from any thread while others read it.
#pragma once

#include <chrono>
#include <mutex>

#include "lib/time.hpp"

namespace tavilund {

class Clock {
 public:
  virtual ~Clock() = default;
  // The current time; always within kMinUtcTime ..= kMaxUtcTime.
  virtual UtcTime now() const = 0;
  // A reading of a clock that runs at the pace of real time from an arbitrary
  // zero and is never set: the span between two readings is time that truly
  // passed, whatever the wall clock did meanwhile. Never negative.
  virtual Duration steady() const = 0;
  // Lets `d` pass before the caller goes on (a pause between two attempts).
  virtual void pause(std::chrono::milliseconds d) const = 0;
};

// Reads the system clock (now_utc) and the system's monotonic clock.
class SystemClock final : public Clock {
 public:
  UtcTime now() const override;
  Duration steady() const override;
  // Sleeps the calling thread.
  void pause(std::chrono::milliseconds d) const override;
};

// The process-wide system clock.
const Clock& system_clock();

// A clock that stands still until it is set or advanced. Its steady reading
// is its own time, as a span from the Unix epoch: a test that moves the clock
// moves both. A pause returns at once and moves nothing.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(UtcTime start = UtcTime{}) : now_(start) {}

  UtcTime now() const override;
  Duration steady() const override;
  void pause(std::chrono::milliseconds) const override {}
  void set(UtcTime t);
  // Moves the clock by `d` (negative moves it back). Returns false, leaving
  // the clock unchanged, when the result would leave the representable range.
  bool advance(Duration d);

 private:
  mutable std::mutex mutex_;
  UtcTime now_;
};

}  // namespace tavilund
