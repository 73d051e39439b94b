#include "lib/buffer_pool.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace tavilund {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// `size` bytes (rounded up to whole 2 MiB pages for a large buffer); the
// capacity is what was allocated.
std::uint8_t* allocate(std::size_t size, std::size_t& capacity) {
  if (size < kHugeBufferBytes) {
    capacity = size;
    auto* data = static_cast<std::uint8_t*>(std::malloc(size));
    if (data == nullptr) throw std::bad_alloc();
    return data;
  }
  capacity = (size + kHugePage - 1) / kHugePage * kHugePage;
  auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(kHugePage, capacity));
  if (data == nullptr) throw std::bad_alloc();
  // Advice only: where the system has no such pages, 4 KiB pages it is.
  (void)::madvise(data, capacity, MADV_HUGEPAGE);
  return data;
}

}  // namespace

void detail::BufferReturn::operator()(std::uint8_t* data) const {
  if (pool != nullptr) {
    pool->give_back(data, capacity);
  } else {
    std::free(data);
  }
}

BufferPool::~BufferPool() {
  for (auto& [capacity, data] : kept_) std::free(data);
}

ByteBuffer BufferPool::take(std::size_t size) {
  if (size == 0) return ByteBuffer();
  {
    const std::lock_guard<std::mutex> held(mutex_);
    const auto fit = kept_.lower_bound(size);
    if (fit != kept_.end()) {
      const std::size_t capacity = fit->first;
      std::uint8_t* data = fit->second;
      kept_.erase(fit);
      kept_bytes_ -= capacity;
      ++reused_;
      return ByteBuffer(ByteBuffer::Storage(data, detail::BufferReturn{this, capacity}), size);
    }
    ++allocated_;
  }
  std::size_t capacity = 0;
  std::uint8_t* data = allocate(size, capacity);
  return ByteBuffer(ByteBuffer::Storage(data, detail::BufferReturn{this, capacity}), size);
}

void BufferPool::give_back(std::uint8_t* data, std::size_t capacity) {
  {
    const std::lock_guard<std::mutex> held(mutex_);
    if (kept_.size() < max_buffers_ && capacity <= max_bytes_ - kept_bytes_) {
      kept_.emplace(capacity, data);
      kept_bytes_ += capacity;
      return;
    }
  }
  std::free(data);
}

BufferPool::Stats BufferPool::stats() const {
  const std::lock_guard<std::mutex> held(mutex_);
  return Stats{allocated_, reused_, kept_.size(), kept_bytes_};
}

BufferPool& upload_buffers() {
  static BufferPool* const pool = new BufferPool(kKeptUploadBuffers, kKeptUploadBytes);
  return *pool;
}

}  // namespace tavilund
