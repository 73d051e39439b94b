// A fair reader-writer lock: requests are granted in the order in which they
// arrive. Any number of readers hold it together; a writer holds it alone; and
// while a writer waits, readers that arrive after it wait behind it (glibc's
// rwlock prefers readers and would let them overtake a waiting writer).
//
//   FairRwMutex   the bare lock (meets the standard SharedMutex requirements,
//                 so std::shared_lock / std::unique_lock work with it);
//   FairRwLock<T> a value that is only reached through a read guard (const T&)
//                 or a write guard (T&).
//
// Waiting blocks the calling thread (commands run on threads of their own, so
// a waiting command never holds up another one). The lock is not recursive: a
// thread that requests it again while holding it deadlocks as soon as a writer
// is involved.
//
// Thread-safety: every member function may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace tavilund {

class FairRwMutex {
 public:
  FairRwMutex() = default;
  FairRwMutex(const FairRwMutex&) = delete;
  FairRwMutex& operator=(const FairRwMutex&) = delete;
  ~FairRwMutex() = default;  // must not be held or awaited when destroyed

  // Blocks until the lock is held exclusively.
  void lock();
  // Takes the exclusive lock only when that needs no waiting: nobody holds it
  // and nobody waits. Returns whether it was taken.
  bool try_lock();
  void unlock();

  // Blocks until the lock is held shared.
  void lock_shared();
  // Takes a shared hold only when no writer holds it and nobody waits.
  bool try_lock_shared();
  void unlock_shared();

  // Observers, for diagnostics and tests: requests waiting in the queue, and
  // the current holders (readers, or 1 for a writer).
  std::size_t waiting() const;
  std::size_t holders() const;

 private:
  // One waiting request; lives on the stack of the waiting thread and is
  // linked into the queue while it waits.
  struct Waiter {
    bool exclusive = false;
    bool granted = false;
    Waiter* next = nullptr;
    std::condition_variable cv;
  };

  void wait_in_queue(std::unique_lock<std::mutex>& held, bool exclusive);
  void grant_from_front();  // needs mutex_

  mutable std::mutex mutex_;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  std::size_t waiting_ = 0;
  std::size_t readers_ = 0;
  bool writer_ = false;
};

// A value behind a FairRwMutex. The guards keep the lock while they live; they
// move but do not copy.
template <typename T>
class FairRwLock {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    const T& get() const { return *value_; }

   private:
    friend class FairRwLock;
    ReadGuard(FairRwMutex& m, const T& v) : lock_(m), value_(&v) {}
    std::shared_lock<FairRwMutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    T& get() const { return *value_; }

   private:
    friend class FairRwLock;
    WriteGuard(FairRwMutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<FairRwMutex> lock_;
    T* value_;
  };

  FairRwLock() = default;
  explicit FairRwLock(T value) : value_(std::move(value)) {}
  FairRwLock(const FairRwLock&) = delete;
  FairRwLock& operator=(const FairRwLock&) = delete;

  // Both block until granted. They are const because taking a lock changes no
  // observable state; the write guard still hands out the value mutably.
  ReadGuard read() const { return ReadGuard(mutex_, value_); }
  WriteGuard write() const { return WriteGuard(mutex_, value_); }

  const FairRwMutex& mutex() const { return mutex_; }

 private:
  mutable FairRwMutex mutex_;
  mutable T value_{};
};

}  // namespace tavilund
