/*
 * Runs posted jobs on a list of threads that share one mutex, one queue and two counters. post()
 * either queues a job for a thread already counted as free or hands it directly to a new thread;
 * work() is the loop in which each thread then takes queued jobs, waits, or retires. A retiring
 * thread cannot join itself, so it leaves its list iterator in retired_ for the next post() or
 * keep_started() to join.
 */
#include "lib/worker_pool.hpp"

#include <algorithm>
#include <utility>

#include "lib/log.hpp"

namespace tavilund {
namespace {

void run_guarded(std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    log_line("a background task ended with an unexpected exception");
  }
  // The job's captures go before the thread counts as idle again.
  job = nullptr;
}

}  // namespace

IoError background_task_failed() { return IoError::other("background task failed"); }

WorkerPool::~WorkerPool() {
  Threads threads;
  {
    const std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
    // Retired threads are still in threads_, so the joins below cover them too.
    retired_.clear();
    threads.swap(threads_);
  }
  wake_.notify_all();
  // Joined without mutex_, which the workers need in order to finish; they empty the queue before
  // they heed stopping_.
  for (std::thread& t : threads) t.join();
}

Status<IoError> WorkerPool::post(std::function<void()> job) {
  join_retired();
  const std::lock_guard<std::mutex> held(mutex_);
  if (stopping_) return err(background_task_failed());
  // A woken thread stays in idle_ until it runs again, so queued jobs are set against the free
  // threads. With 2 idle and 1 job queued, 2 > 1 queues this one; the next post finds 2 > 2 false
  // and starts a thread.
  if (idle_ + starting_ > queue_.size()) {
    queue_.push_back(std::move(job));
    wake_.notify_one();
    return kOk;
  }
  threads_.emplace_back();
  const auto self = std::prev(threads_.end());
  try {
    // Started under mutex_, so the thread object is stored before the
    // thread can retire itself.
    *self = std::thread(
        [this, self, first = std::move(job)]() mutable { work(self, std::move(first), false); });
  } catch (...) {
    threads_.erase(self);
    log_line("could not start a worker thread");
    return err(background_task_failed());
  }
  return kOk;
}

void WorkerPool::keep_started(std::size_t count) {
  join_retired();
  const std::size_t wanted = std::min(count, kMaxIdleWorkers);
  // One thread at a time, so that jobs posted meanwhile need not wait for
  // all of them to start.
  for (;;) {
    const std::lock_guard<std::mutex> held(mutex_);
    if (stopping_ || idle_ + starting_ >= wanted + queue_.size()) return;
    threads_.emplace_back();
    const auto self = std::prev(threads_.end());
    try {
      *self = std::thread([this, self] { work(self, nullptr, true); });
    } catch (...) {
      threads_.erase(self);
      log_line("could not start a worker thread");
      return;
    }
    // Still under mutex_, so the new thread cannot decrement starting_ before this.
    ++starting_;
  }
}

void WorkerPool::work(Threads::iterator self, std::function<void()> first, bool ahead) {
  if (!ahead) run_guarded(first);
  std::unique_lock<std::mutex> held(mutex_);
  if (ahead) --starting_;
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      if (idle_ >= kMaxIdleWorkers) {
        retired_.push_back(self);
        return;
      }
      ++idle_;
      wake_.wait(held, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      continue;
    }
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    held.unlock();
    run_guarded(job);
    held.lock();
  }
}

void WorkerPool::join_retired() {
  std::vector<std::thread> ended;
  {
    const std::lock_guard<std::mutex> held(mutex_);
    for (auto it : retired_) {
      ended.push_back(std::move(*it));
      threads_.erase(it);
    }
    retired_.clear();
  }
  for (std::thread& t : ended) t.join();
}

WorkerPool& shared_worker_pool() {
  static WorkerPool* const pool = new WorkerPool();  // never destroyed: see the header
  return *pool;
}

}  // namespace tavilund
