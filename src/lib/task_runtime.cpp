/*
 * Runs work on other threads in three ways. TaskRuntime posts each task to the shared worker pool
 * and counts it, so that wait_all() can sleep until the count is zero. BlockingPool queues
 * pointers to jobs that live in their callers' frames; run_job() sleeps until a worker or
 * shutdown() marks its job done. In run_bounded() the caller and its helpers draw indices from one
 * counter until the list is used up.
 */
#include "lib/task_runtime.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

#include "lib/log.hpp"

namespace tavilund {

// ---- TaskRuntime -----------------------------------------------------------

TaskRuntime::TaskRuntime() { shared_worker_pool().keep_started(kWorkersStartedAhead); }

TaskRuntime::~TaskRuntime() { wait_all(); }

Status<IoError> TaskRuntime::spawn(std::function<void()> task) {
  {
    const std::lock_guard<std::mutex> held(mutex_);
    // Counted before post(), since the task may end before post() returns; a failed post takes the
    // count back below.
    ++running_;
  }
  auto posted = shared_worker_pool().post([this, body = std::move(task)]() mutable {
    try {
      body();
    } catch (...) {
      log_line("a background task ended with an unexpected exception");
    }
    body = nullptr;  // the task's captures go before the task counts as ended
    finish();
  });
  if (!posted.ok()) finish();
  return posted;
}

void TaskRuntime::finish() {
  const std::lock_guard<std::mutex> held(mutex_);
  --running_;
  // Notifying with the mutex held keeps wait_all(), and with it the destructor, from returning
  // while idle_ is still in use.
  if (running_ == 0) idle_.notify_all();
}

void TaskRuntime::wait_all() {
  std::unique_lock<std::mutex> held(mutex_);
  idle_.wait(held, [this] { return running_ == 0; });
}

std::size_t TaskRuntime::running() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return running_;
}

// ---- BlockingPool ----------------------------------------------------------

BlockingPool::BlockingPool(std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(1, max_threads)) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::run_job(const std::function<void()>& fn) {
  Job job{&fn};
  std::unique_lock<std::mutex> held(mutex_);
  if (stopping_) return false;
  // The pointer stays valid because this frame waits below until the job is done. With one idle
  // thread and two jobs queued, 1 < 2 starts another thread.
  queue_.push_back(&job);
  // Start a thread when the idle ones cannot take every queued job.
  if (idle_ < queue_.size() && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { worker_loop(); });
    } catch (...) {
      // If other threads exist, the job stays queued and one of them takes it later.
      if (threads_.empty()) {
        // Nobody could ever run it.
        queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
        log_line("could not start a blocking pool thread");
        return false;
      }
    }
  }
  work_.notify_one();
  done_.wait(held, [&job] { return job.done; });
  return job.ok;
}

void BlockingPool::worker_loop() {
  std::unique_lock<std::mutex> held(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(held, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, nothing left
    Job* job = queue_.front();
    queue_.pop_front();
    held.unlock();
    bool ok = true;
    try {
      (*job->fn)();
    } catch (...) {
      ok = false;
    }
    held.lock();
    job->ok = ok;
    job->done = true;
    // All callers share done_, so waking just one could wake the wrong one.
    done_.notify_all();
  }
}

void BlockingPool::shutdown() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
    for (Job* job : queue_) {
      job->ok = false;
      job->done = true;
    }
    queue_.clear();
    // Taken out under the lock but joined without it, because workers need the mutex to end. A
    // second call finds no threads to join.
    threads.swap(threads_);
  }
  work_.notify_all();
  done_.notify_all();
  for (auto& t : threads) t.join();
}

BlockingPool& default_blocking_pool() {
  static BlockingPool pool(kBlockingPoolThreads);
  return pool;
}

// ---- bounded loops ---------------------------------------------------------

namespace detail {

void run_bounded(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& fn,
                 std::vector<bool>& failed) {
  failed.assign(count, false);
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  // Not vector<bool>, whose packed bits would make writes to neighbouring indices a data race.
  std::vector<char> threw(count, 0);  // written by one call each; read after the helpers end
  auto drain = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        fn(i);
      } catch (...) {
        threw[i] = 1;
      }
    }
  };
  std::mutex helpers_mutex;
  std::condition_variable helpers_done;
  std::size_t helpers_running = 0;
  // The caller counts towards the limit: limit 8 with 3 items gives 2 helpers, limit 0 gives none.
  const std::size_t helpers = std::min(std::max<std::size_t>(1, limit), count) - 1;
  for (std::size_t h = 0; h < helpers; ++h) {
    {
      const std::lock_guard<std::mutex> held(helpers_mutex);
      ++helpers_running;
    }
    auto posted = shared_worker_pool().post([&] {
      drain();
      const std::lock_guard<std::mutex> held(helpers_mutex);
      if (--helpers_running == 0) helpers_done.notify_all();
    });
    if (!posted.ok()) {
      const std::lock_guard<std::mutex> held(helpers_mutex);
      --helpers_running;
      break;  // go on with the helpers there are
    }
  }
  drain();
  {
    // The helpers reach this frame until they have ended.
    std::unique_lock<std::mutex> held(helpers_mutex);
    helpers_done.wait(held, [&] { return helpers_running == 0; });
  }
  for (std::size_t i = 0; i < count; ++i) failed[i] = threw[i] != 0;
}

}  // namespace detail

}  // namespace tavilund
