// The one back-off module: how long to wait after the n-th failed attempt.
// Exponential without jitter: initial × 2^(n−1), capped. Two policies use it:
// the client's own standard retry (1 s, 2 s, … capped at 20 s) and the
// whole-object retry of the reads and writes (100 ms, then 200 ms).
// A read-modify-write whose conditional write met another writer's waits a
// contention pause instead: a fixed part and a random part, so that writers
// that met once do not meet again in step (10 ms plus 0 to 31 ms).
//
// Thread-safety: pure functions and plain values.
#pragma once

#include <chrono>
#include <cstdint>

namespace tavilund {

struct BackoffPolicy {
  std::chrono::milliseconds initial;
  std::chrono::milliseconds cap;
};

inline constexpr BackoffPolicy kClientBackoff{std::chrono::seconds(1), std::chrono::seconds(20)};
inline constexpr BackoffPolicy kObjectRetryBackoff{std::chrono::milliseconds(100),
                                                   std::chrono::seconds(20)};

// The wait after failed attempt `failed_attempt` (1 for the first). A value
// below 1 is taken as 1. Never exceeds policy.cap and never overflows.
std::chrono::milliseconds backoff_delay(const BackoffPolicy& policy, int failed_attempt);

struct ContentionPause {
  std::chrono::milliseconds base;
  std::uint8_t spread_ms;  // the random part is 0 to spread_ms
};

inline constexpr ContentionPause kContentionPause{std::chrono::milliseconds(10), 31};

// The pause for the random byte `random` (uniform bytes give a uniform pause):
// base + random mod (spread_ms + 1).
std::chrono::milliseconds contention_delay(const ContentionPause& pause, std::uint8_t random);

}  // namespace tavilund
