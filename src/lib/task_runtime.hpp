// The runtime that commands run on:
//
//   TaskRuntime        every task gets a worker thread of its own, so no number of
//                      tasks waiting on a lock (a writer and the readers queued
//                      behind it) can starve another task of a thread. The
//                      threads are the shared worker pool's (lib/worker_pool.hpp):
//                      an idle one is taken, a new one is started only when none
//                      is idle. wait_all() lets a host end only after every
//                      running task has finished. Making a runtime starts
//                      kWorkersStartedAhead threads of the pool ahead of any
//                      task (WorkerPool::keep_started), so that the first
//                      commands' side-by-side requests find their threads
//                      waiting instead of each starting one.
//   BlockingPool       a separate, bounded pool for local file work. run() hands
//                      it a job and waits for the job's value; a job that throws
//                      or cannot run becomes IoError "background task failed".
//   run_blocking(fn)   the same on the process-wide pool.
//   for_each_bounded / map_bounded
//                      a parallel loop over a list with at most `limit` calls in
//                      flight (the calling thread takes part, its helpers come
//                      from the shared worker pool), e.g. at most 32 lock reads
//                      at once.
//
// Nothing thrown by a task, a job or a loop body escapes: a task's exception
// is logged (without its text), a job's or a body's becomes the failure above.
//
// Thread-safety: every member function may be called from any thread, with the
// exceptions named at wait_all() and BlockingPool::run().
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/errors.hpp"
#include "lib/result.hpp"
#include "lib/worker_pool.hpp"

namespace tavilund {

// Threads of the shared worker pool started as a TaskRuntime is made.
inline constexpr std::size_t kWorkersStartedAhead = 16;

class TaskRuntime {
 public:
  TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  // Waits for every task (wait_all()).
  ~TaskRuntime();

  // Starts `task` on a worker thread of its own and returns at once. Returns
  // ok, or background_task_failed() when no thread could be had; the task has
  // then not run and has been destroyed.
  Status<IoError> spawn(std::function<void()> task);

  // Blocks until every task spawned so far, and every task those spawn, has
  // ended. Must not be called from a task of this runtime (it would wait for
  // itself).
  void wait_all();

  // Tasks that have started and not yet ended.
  std::size_t running() const;

 private:
  void finish();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

namespace detail {

// The type run_blocking() returns for a job that returns R: R's own Result
// when R is a Result whose error can hold an IoError; else Result<R, IoError>
// (Status<IoError> for void).
template <typename R>
struct BlockingResult {
  using type = Result<R, IoError>;
};
template <>
struct BlockingResult<void> {
  using type = Status<IoError>;
};
template <typename T, typename E>
requires std::is_constructible_v<E, IoError>
struct BlockingResult<Result<T, E>> {
  using type = Result<T, E>;
};
template <typename R>
using BlockingResultT = typename BlockingResult<R>::type;

template <typename R>
inline constexpr bool kFlattens = !std::is_same_v<BlockingResultT<R>, Result<R, IoError>>;

// Turns the optional value of a job (none: it failed) into its result.
template <typename R>
BlockingResultT<R> to_blocking_result(std::optional<R>&& out) {
  if (!out) return err(background_task_failed());
  if constexpr (kFlattens<R>) {
    return std::move(*out);
  } else {
    return BlockingResultT<R>(std::move(*out));
  }
}

// Calls fn(i) for every i in [0, count), at most `limit` (at least 1) at once,
// on the calling thread and up to limit - 1 helpers of the shared worker pool;
// returns when every call has ended. failed[i] is set for a call that threw.
// Fewer helpers are used when the pool cannot give more; the calling thread
// still does the rest.
void run_bounded(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& fn,
                 std::vector<bool>& failed);

}  // namespace detail

class BlockingPool {
 public:
  // Threads are started as jobs need them, up to max_threads (at least 1);
  // idle ones wait for the next job until the pool shuts down.
  explicit BlockingPool(std::size_t max_threads);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // shutdown().
  ~BlockingPool();

  // Runs fn() on a pool thread and waits for it. Returns its value (see
  // detail::BlockingResult for the type); background_task_failed() when fn
  // threw, the pool is shut down, or no pool thread could be started. A job
  // must not itself call run() on the same pool (it could wait for a place
  // held by its own caller).
  template <typename F>
  detail::BlockingResultT<std::invoke_result_t<F&>> run(F&& fn) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      if (!run_job([&fn] { fn(); })) return err(background_task_failed());
      return kOk;
    } else {
      std::optional<R> out;
      if (!run_job([&fn, &out] { out.emplace(fn()); })) out.reset();
      return detail::to_blocking_result<R>(std::move(out));
    }
  }

  // Refuses new jobs, fails the queued ones, lets running ones finish and
  // joins the threads. Idempotent.
  void shutdown();

  std::size_t max_threads() const { return max_threads_; }

 private:
  struct Job {
    const std::function<void()>* fn;
    bool done = false;
    bool ok = false;
  };
  // Returns true when the job ran to its end without throwing.
  bool run_job(const std::function<void()>& fn);
  void worker_loop();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable work_;  // a job was queued, or shutdown
  std::condition_variable done_;  // a job ended or was failed
  std::deque<Job*> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Threads of the process-wide blocking pool.
inline constexpr std::size_t kBlockingPoolThreads = 16;

// The process-wide blocking pool, started on first use.
BlockingPool& default_blocking_pool();

// default_blocking_pool().run(fn).
template <typename F>
detail::BlockingResultT<std::invoke_result_t<F&>> run_blocking(F&& fn) {
  return default_blocking_pool().run(std::forward<F>(fn));
}

// Calls fn(item) for every element of `items`, at most `limit` at once (a
// limit of 0 counts as 1). Returns ok when every call returned, or
// background_task_failed() when at least one threw (the others still ran).
template <typename Items, typename Fn>
Status<IoError> for_each_bounded(Items& items, std::size_t limit, Fn&& fn) {
  std::vector<decltype(&*std::begin(items))> each;
  each.reserve(std::size(items));
  for (auto& item : items) each.push_back(&item);
  std::vector<bool> failed;
  detail::run_bounded(
      each.size(), limit, [&](std::size_t i) { fn(*each[i]); }, failed);
  for (bool f : failed) {
    if (f) return err(background_task_failed());
  }
  return kOk;
}

// Calls fn(item) for every element of `items`, at most `limit` at once, and
// returns the results in the order of `items` (the order in which the calls
// end does not matter). A call that threw gives background_task_failed() in
// its place; results are flattened as run_blocking() does.
template <typename Items, typename Fn>
auto map_bounded(const Items& items, std::size_t limit, Fn&& fn) {
  using Item = decltype(*std::begin(items));
  using R = std::invoke_result_t<Fn&, Item>;
  static_assert(!std::is_void_v<R>, "map_bounded needs a value; use for_each_bounded");
  std::vector<decltype(&*std::begin(items))> each;
  each.reserve(std::size(items));
  for (const auto& item : items) each.push_back(&item);
  std::vector<std::optional<R>> outs(each.size());
  std::vector<bool> failed;
  detail::run_bounded(
      each.size(), limit, [&](std::size_t i) { outs[i].emplace(fn(*each[i])); }, failed);
  std::vector<detail::BlockingResultT<R>> results;
  results.reserve(each.size());
  for (std::size_t i = 0; i < each.size(); ++i) {
    if (failed[i]) outs[i].reset();
    results.push_back(detail::to_blocking_result<R>(std::move(outs[i])));
  }
  return results;
}

}  // namespace tavilund
