// UploadLanes: the places of a batch upload's blob writes, handed out first
// asked, first served. A file of a batch is hashed (its first pass) before it
// asks for a lane, and the batch runs more tasks than lanes, so that files
// are prepared while others are sent and a lane that is done finds its next
// file ready (uploads/batch_engine.hpp).
//
//   take()   waits for a free lane and holds it until the Lane goes
//
// Thread-safety: take() may be called from any number of threads at once; a
// Lane may be released from any thread. The UploadLanes must outlive every
// Lane it handed out.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tavilund {

class UploadLanes {
 public:
  // `lanes` at once (at least 1).
  explicit UploadLanes(std::size_t lanes) : lanes_(lanes == 0 ? 1 : lanes) {}
  UploadLanes(const UploadLanes&) = delete;
  UploadLanes& operator=(const UploadLanes&) = delete;

  class Lane {
   public:
    Lane(Lane&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Lane& operator=(Lane&&) = delete;
    Lane(const Lane&) = delete;
    ~Lane() {
      if (owner_ != nullptr) owner_->give_back();
    }

   private:
    friend class UploadLanes;
    explicit Lane(UploadLanes* owner) : owner_(owner) {}
    UploadLanes* owner_;
  };

  // Blocks until a lane is free; lanes go in the order they were asked for.
  Lane take() {
    std::unique_lock<std::mutex> held(mutex_);
    const std::uint64_t ticket = asked_++;
    freed_.wait(held, [&] { return ticket < given_back_ + lanes_; });
    return Lane(this);
  }

 private:
  void give_back() {
    {
      const std::lock_guard<std::mutex> held(mutex_);
      ++given_back_;
    }
    freed_.notify_all();
  }

  const std::uint64_t lanes_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t asked_ = 0;       // tickets handed out
  std::uint64_t given_back_ = 0;  // lanes freed so far
};

}  // namespace tavilund
