// Guarded<T>: a value that is only reached while its own mutex is held.
//
//   Guarded<std::optional<Cache>> cache;
//   { auto held = cache.lock(); held->reset(); }   // the mutex is released here
//
// lock() is const, like taking any lock: the guard still hands the value out
// mutably, so a Guarded member of an otherwise read-only structure (a
// connected workspace read by many commands) keeps its own mutable part.
// A Guarded moves (the value moves, the new object gets a mutex of its own);
// moving one that is locked or awaited is a bug.
//
// Thread-safety: lock() may be called from any thread; the guard belongs to
// the thread that took it. The mutex is not recursive.
#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

namespace tavilund {

template <typename T>
class Guarded {
 public:
  class Guard {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }
    T& get() const { return *value_; }

   private:
    friend class Guarded;
    Guard(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(Guarded&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
      : value_(std::move(other.value_)) {}
  Guarded& operator=(Guarded&& other) noexcept(std::is_nothrow_move_assignable_v<T>) {
    if (this != &other) value_ = std::move(other.value_);
    return *this;
  }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Blocks until the mutex is held.
  Guard lock() const { return Guard(mutex_, value_); }

 private:
  mutable std::mutex mutex_;
  mutable T value_{};
};

}  // namespace tavilund
