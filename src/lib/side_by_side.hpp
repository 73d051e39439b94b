// side_by_side: a few independent calls run at once, for a caller whose
// requests do not wait for each other (the calling thread runs one, helpers
// of the shared worker pool the others; lib/task_runtime.hpp).
//
//   at_once       calls that each answer a Result, answered as a tuple of
//                 those results in the order of the calls; a call without a
//                 result of its own answers Status<IoError> (ok once it ran)
//   all_at_once   calls whose answers are wanted all or not at all: what
//                 each returned (Unit for a call without a result), as a
//                 tuple in the order of the calls, or the failure of a
//                 background task when any of them threw
//   side_by_side  calls without a result of their own
//
// Thread-safety: the calls run on different threads at once; what they share
// they must guard themselves. All may be called from any thread, also from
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

// What a call returns: Unit for a call without a result.
template <typename Call>
using ValueOf = std::conditional_t<std::is_void_v<std::invoke_result_t<Call&>>, Unit,
                                   std::invoke_result_t<Call&>>;

template <typename Call>
ValueOf<Call> value_of(Call& call) {
  if constexpr (std::is_void_v<std::invoke_result_t<Call&>>) {
    call();
    return kOk;
  } else {
    return call();
  }
}

// Runs every call at once; each slot holds what its call returned, none
// where the call threw.
template <typename... Calls>
std::tuple<std::optional<ValueOf<Calls>>...> run_at_once(Calls&... calls) {
  std::tuple<std::optional<ValueOf<Calls>>...> slots;
  auto each = std::forward_as_tuple(calls...);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)side_by_side({std::function<void()>(
        [&] { std::get<I>(slots).emplace(value_of(std::get<I>(each))); })...});
  }
  (std::index_sequence_for<Calls...>{});
  return slots;
}

// What a call that could not run to its end answers, in its own error type.
template <typename E>
E task_failure() {
  if constexpr (std::is_same_v<E, S3Error>) {
    return S3Error::operation_failed(background_task_failed().description);
  } else {
    return E(background_task_failed());
  }
}

template <typename V>
struct TaskAnswer;
template <typename T, typename E>
struct TaskAnswer<Result<T, E>> {
  using type = Result<T, E>;
  static type of(std::optional<Result<T, E>>&& slot) {
    if (!slot) return err(task_failure<E>());
    return std::move(*slot);
  }
};
template <>
struct TaskAnswer<Unit> {
  using type = Status<IoError>;
  static type of(std::optional<Unit>&& slot) {
    if (!slot) return err(background_task_failed());
    return kOk;
  }
};

template <typename Call>
using AnswerOf = typename TaskAnswer<ValueOf<Call>>::type;

}  // namespace detail

// Runs every call (each returning a Result, or nothing) at once and returns,
// once all have ended, what each returned, in the order of the calls. A call
// that threw answers the failure of a background task instead.
template <typename... Calls>
std::tuple<detail::AnswerOf<Calls>...> at_once(Calls&&... calls) {
  auto slots = detail::run_at_once(calls...);
  return std::apply(
      [](auto&... slot) {
        return std::tuple<detail::AnswerOf<Calls>...>(
            detail::TaskAnswer<detail::ValueOf<Calls>>::of(std::move(slot))...);
      },
      slots);
}

// Runs every call at once and returns, once all have ended, what each
// returned (Unit for a call without a result) in the order of the calls, or
// the failure of a background task when any of them threw: for calls whose
// answers are each judged later, apart from a call that could not run.
template <typename... Calls>
Result<std::tuple<detail::ValueOf<Calls>...>, IoError> all_at_once(Calls&&... calls) {
  using Answers = std::tuple<detail::ValueOf<Calls>...>;
  auto slots = detail::run_at_once(calls...);
  return std::apply(
      [](auto&... slot) -> Result<Answers, IoError> {
        if (!(slot.has_value() && ...)) return err(background_task_failed());
        return Answers(std::move(*slot)...);
      },
      slots);
}

}  // namespace tavilund
