// side_by_side: a few independent calls run at once, for a caller whose
// requests do not wait for each other (the calling thread runs one, helpers
// of the shared worker pool the others; lib/task_runtime.hpp).
//
// Thread-safety: the calls run on different threads at once; what they share
// they must guard themselves. side_by_side itself may be called from any
// thread, also from one of its own calls.
#pragma once

#include <functional>
#include <vector>

#include "lib/task_runtime.hpp"

namespace tavilund {

// Runs every call and returns when all have ended. Returns true, or false
// when at least one threw (the others still ran to their end).
inline bool side_by_side(std::vector<std::function<void()>> calls) {
  return for_each_bounded(calls, calls.size(), [](std::function<void()>& call) { call(); }).ok();
}

}  // namespace tavilund
