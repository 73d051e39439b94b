// WorkerPool: the threads of the runtime, kept for reuse. A job posted to the
// pool starts at once: on a thread that waits idle, or on a thread started
// for it when none does. A job therefore never waits for another job to end
// before it starts, and jobs may wait on each other (a task on a lock that
// another task holds, a loop's caller on its helpers) without any number of
// them starving the rest of a thread. A thread whose job has ended waits for
// the next one; beyond kMaxIdleWorkers idle threads, one that falls idle
// ends. keep_started() starts threads ahead of the jobs, for a caller about
// to post several at a moment when starting a thread may be slow (beside a
// memory-heavy computation, thread creation can stall for tens of
// milliseconds): its jobs then only wake threads that are already there.
//
// shared_worker_pool() is the process's pool: the tasks of every TaskRuntime,
// the helpers of the bounded loops and the keepers of held manifest locks run
// on it, so that once the process has warmed up, an upload or a listing
// starts no thread of its own.
//
// Nothing thrown by a job escapes: it is logged (without its text) and the
// thread goes on.
//
// Thread-safety: every member function may be called from any thread, also
// from a job of the pool itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/errors.hpp"
#include "lib/result.hpp"

namespace tavilund {

inline constexpr std::size_t kMaxIdleWorkers = 64;

// IoError "background task failed": the failure of a job that threw or could
// not be run.
IoError background_task_failed();

class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Waits for the jobs that run to end, then ends and joins every thread.
  ~WorkerPool();

  // Starts `job` on an idle thread or on a new one. Returns ok, or
  // background_task_failed() when no thread is idle
  // and none could be started: the job has then not run and is destroyed.
  Status<IoError> post(std::function<void()> job);

  // Starts threads until at least `count` (at most kMaxIdleWorkers) are idle
  // or on their way to being idle, without waiting for them. Never fails:
  // where no thread can be started, fewer are there, and post() still starts
  // the threads its jobs need.
  void keep_started(std::size_t count);

 private:
  using Threads = std::list<std::thread>;
  // Runs `first` (unless the thread was started `ahead` of any job), then
  // the queued jobs, until the thread retires or the pool stops.
  void work(Threads::iterator self, std::function<void()> first, bool ahead);
  void join_retired();  // needs mutex_ not held

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // taken by idle threads
  Threads threads_;
  std::vector<Threads::iterator> retired_;  // ended, to be joined
  std::size_t idle_ = 0;
  std::size_t starting_ = 0;  // started by keep_started(), not yet idle
  bool stopping_ = false;
};

// The process-wide pool, made on first use and never destroyed (its idle
// threads end with the process).
WorkerPool& shared_worker_pool();

}  // namespace tavilund
