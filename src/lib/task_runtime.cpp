#include "lib/task_runtime.hpp"

#include <algorithm>
#include <atomic>
#include <exception>

#include "lib/log.hpp"

namespace tavilund {

IoError background_task_failed() { return IoError::other("background task failed"); }

// ---- TaskRuntime -----------------------------------------------------------

TaskRuntime::~TaskRuntime() { wait_all(); }

Status<IoError> TaskRuntime::spawn(std::function<void()> task) {
  std::vector<std::thread> to_join;
  {
    const std::lock_guard<std::mutex> held(mutex_);
    to_join = take_finished();
    workers_.emplace_back();
    const auto self = std::prev(workers_.end());
    try {
      // Started under mutex_, so the thread is stored before finish() (which
      // takes mutex_) can list it for joining.
      self->thread = std::thread([this, self, body = std::move(task)]() mutable {
        try {
          body();
        } catch (...) {
          log_line("a background task ended with an unexpected exception");
        }
        body = nullptr;  // the task's captures go before the task counts as ended
        finish(self);
      });
    } catch (...) {
      workers_.erase(self);
      log_line("could not start a worker thread");
      for (auto& t : to_join) t.join();
      return err(background_task_failed());
    }
    ++running_;
  }
  for (auto& t : to_join) t.join();
  return kOk;
}

void TaskRuntime::finish(std::list<Worker>::iterator self) {
  const std::lock_guard<std::mutex> held(mutex_);
  finished_.push_back(self);
  --running_;
  if (running_ == 0) idle_.notify_all();
}

std::vector<std::thread> TaskRuntime::take_finished() {
  std::vector<std::thread> threads;
  threads.reserve(finished_.size());
  for (auto it : finished_) {
    threads.push_back(std::move(it->thread));
    workers_.erase(it);
  }
  finished_.clear();
  return threads;
}

void TaskRuntime::wait_all() {
  std::vector<std::thread> to_join;
  {
    std::unique_lock<std::mutex> held(mutex_);
    idle_.wait(held, [this] { return running_ == 0; });
    to_join = take_finished();
  }
  for (auto& t : to_join) t.join();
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
  queue_.push_back(&job);
  // Start a thread when the idle ones cannot take every queued job.
  if (idle_ < queue_.size() && threads_.size() < max_threads_) {
    try {
      threads_.emplace_back([this] { worker_loop(); });
    } catch (...) {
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
  std::vector<char> threw(count, 0);  // written by one call each; read after the joins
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
  const std::size_t helpers = std::min(std::max<std::size_t>(1, limit), count) - 1;
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (std::size_t h = 0; h < helpers; ++h) {
    try {
      threads.emplace_back(drain);
    } catch (...) {
      break;  // go on with the threads there are
    }
  }
  drain();
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < count; ++i) failed[i] = threw[i] != 0;
}

}  // namespace detail

}  // namespace tavilund
