#include "lib/fair_rwlock.hpp"

#include <cassert>

namespace tavilund {

void FairRwMutex::lock() {
  std::unique_lock<std::mutex> held(mutex_);
  if (head_ == nullptr && !writer_ && readers_ == 0) {
    writer_ = true;
    return;
  }
  wait_in_queue(held, true);
}

bool FairRwMutex::try_lock() {
  const std::lock_guard<std::mutex> held(mutex_);
  if (head_ != nullptr || writer_ || readers_ != 0) return false;
  writer_ = true;
  return true;
}

void FairRwMutex::unlock() {
  const std::lock_guard<std::mutex> held(mutex_);
  assert(writer_);  // unlocking a lock this thread does not hold is a bug
  writer_ = false;
  grant_from_front();
}

void FairRwMutex::lock_shared() {
  std::unique_lock<std::mutex> held(mutex_);
  // A reader may join the current readers only when nobody queues ahead of
  // it: a queued writer (or a reader queued behind one) arrived first.
  if (head_ == nullptr && !writer_) {
    ++readers_;
    return;
  }
  wait_in_queue(held, false);
}

bool FairRwMutex::try_lock_shared() {
  const std::lock_guard<std::mutex> held(mutex_);
  if (head_ != nullptr || writer_) return false;
  ++readers_;
  return true;
}

void FairRwMutex::unlock_shared() {
  const std::lock_guard<std::mutex> held(mutex_);
  assert(readers_ > 0);  // unlocking a shared hold this thread does not have is a bug
  --readers_;
  if (readers_ == 0) grant_from_front();
}

std::size_t FairRwMutex::waiting() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return waiting_;
}

std::size_t FairRwMutex::holders() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return writer_ ? 1 : readers_;
}

void FairRwMutex::wait_in_queue(std::unique_lock<std::mutex>& held, bool exclusive) {
  Waiter me;
  me.exclusive = exclusive;
  if (tail_ == nullptr) {
    head_ = &me;
  } else {
    tail_->next = &me;
  }
  tail_ = &me;
  ++waiting_;
  // The granting thread unlinks `me`, counts it as a holder and sets `granted`
  // under mutex_, so `me` is no longer referenced once the wait returns.
  me.cv.wait(held, [&me] { return me.granted; });
}

void FairRwMutex::grant_from_front() {
  while (head_ != nullptr) {
    Waiter* front = head_;
    const bool exclusive = front->exclusive;
    if (exclusive) {
      if (writer_ || readers_ > 0) return;
      writer_ = true;
    } else {
      if (writer_) return;
      ++readers_;
    }
    head_ = front->next;
    if (head_ == nullptr) tail_ = nullptr;
    --waiting_;
    front->granted = true;
    front->cv.notify_one();
    // A writer holds alone; consecutive readers at the front go in together.
    if (exclusive) return;
  }
}

}  // namespace tavilund
