#include "lib/buffer_pool.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <iterator>
#include <new>

namespace tavilund {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = std::size_t{4} << 10;

std::size_t round_up(std::size_t n, std::size_t unit) { return (n + unit - 1) / unit * unit; }

// A mapping of its own for a large buffer, starting on a 2 MiB boundary so
// that the kernel can back it with 2 MiB pages; the capacity is the size
// rounded up to whole 4 KiB pages (the last part, short of 2 MiB, gets small
// pages).
std::uint8_t* map_large(std::size_t capacity) {
  const std::size_t span = capacity + kHugePage;
  void* at = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  auto* const base = static_cast<std::uint8_t*>(at);
  const auto address = reinterpret_cast<std::uintptr_t>(base);
  auto* const start = base + (round_up(address, kHugePage) - address);
  // The slack before and after the aligned part goes back at once.
  if (start != base) (void)::munmap(base, static_cast<std::size_t>(start - base));
  std::uint8_t* const end = start + capacity;
  if (end != base + span) (void)::munmap(end, static_cast<std::size_t>(base + span - end));
  // Advice only: where the system has no such pages, 4 KiB pages it is.
  (void)::madvise(start, capacity, MADV_HUGEPAGE);
  return start;
}

// `size` bytes; the capacity is what was allocated.
std::uint8_t* allocate(std::size_t size, std::size_t& capacity) {
  if (size < kHugeBufferBytes) {
    capacity = size;
    auto* data = static_cast<std::uint8_t*>(std::malloc(size));
    if (data == nullptr) throw std::bad_alloc();
    return data;
  }
  capacity = round_up(size, kPage);
  return map_large(capacity);
}

// Frees what allocate() gave for `capacity` bytes.
void release(std::uint8_t* data, std::size_t capacity) {
  if (capacity < kHugeBufferBytes) {
    std::free(data);
  } else {
    (void)::munmap(data, capacity);
  }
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
  for (auto& [capacity, data] : kept_) release(data, capacity);
}

ByteBuffer BufferPool::take(std::size_t size) {
  if (size == 0) return ByteBuffer();
  std::uint8_t* too_small = nullptr;
  std::size_t too_small_capacity = 0;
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
    // Every kept buffer is too small: the largest of them makes room for
    // the new one.
    if (!kept_.empty()) {
      const auto largest = std::prev(kept_.end());
      too_small_capacity = largest->first;
      too_small = largest->second;
      kept_.erase(largest);
      kept_bytes_ -= too_small_capacity;
    }
    ++allocated_;
  }
  if (too_small != nullptr) release(too_small, too_small_capacity);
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
  release(data, capacity);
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
