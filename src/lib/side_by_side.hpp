// side_by_side: a few independent calls run at once, for a caller whose
// requests do not wait for each other (the calling thread runs one, helpers
// of the shared worker pool the others; lib/task_runtime.hpp).
//
//   at_once       calls that each answer a Result, answered as a tuple of
//                 those results in the order of the calls
//   side_by_side  calls without a result of their own
//
// Thread-safety: the calls run on different threads at once; what they share
// they must guard themselves. Both may be called from any thread, also from
// one of their own calls.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "lib/task_runtime.hpp"
#include "lib/worker_pool.hpp"

namespace tavilund {

// Runs every call and returns when all have ended. Returns true, or false
// when at least one threw (the others still ran to their end).
inline bool side_by_side(std::vector<std::function<void()>> calls) {
  return for_each_bounded(calls, calls.size(), [](std::function<void()>& call) { call(); }).ok();
}

namespace detail {

// What a call that could not run to its end answers, in its own error type.
template <typename E>
E task_failure() {
  if constexpr (std::is_same_v<E, S3Error>) {
    return S3Error::operation_failed(background_task_failed().description);
  } else {
    return E(background_task_failed());
  }
}

template <typename R>
struct TaskAnswer;
template <typename T, typename E>
struct TaskAnswer<Result<T, E>> {
  static Result<T, E> of(std::optional<Result<T, E>>&& slot) {
    if (!slot) return err(task_failure<E>());
    return std::move(*slot);
  }
};

}  // namespace detail

// Runs every call (each returning a Result) at once and returns, once all
// have ended, what each returned, in the order of the calls. A call that
// threw answers the failure of a background task instead.
template <typename... Calls>
std::tuple<std::invoke_result_t<Calls&>...> at_once(Calls&&... calls) {
  std::tuple<std::optional<std::invoke_result_t<Calls&>>...> slots;
  auto each = std::forward_as_tuple(calls...);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)side_by_side(
        {std::function<void()>([&] { std::get<I>(slots).emplace(std::get<I>(each)()); })...});
  }
  (std::index_sequence_for<Calls...>{});
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<std::invoke_result_t<Calls&>...>(
        detail::TaskAnswer<std::invoke_result_t<Calls&>>::of(std::move(std::get<I>(slots)))...);
  }
  (std::index_sequence_for<Calls...>{});
}

}  // namespace tavilund
