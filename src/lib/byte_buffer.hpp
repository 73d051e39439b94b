// ByteBuffer: a heap buffer of bytes whose contents are not zero-filled when
// it is made, for data that is written over at once (a file read in, a body
// sealed in place). Its size can shrink within the allocation; it never
// grows. A buffer taken from a BufferPool (lib/buffer_pool.hpp) goes back to
// that pool when it is destroyed, instead of to the system.
//
// Thread-safety: a plain value (move-only).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>

#include "lib/bytes.hpp"

namespace tavilund {

class BufferPool;

namespace detail {

// Where a buffer's memory goes when the buffer is done with it.
struct BufferReturn {
  BufferPool* pool = nullptr;  // none: back to the system (std::free)
  std::size_t capacity = 0;
  void operator()(std::uint8_t* data) const;
};

}  // namespace detail

class ByteBuffer {
 public:
  ByteBuffer() = default;

  // `size` bytes of unspecified contents. Throws std::bad_alloc when memory
  // runs out.
  static ByteBuffer for_overwrite(std::size_t size) {
    ByteBuffer b;
    if (size > 0) {
      auto* data = static_cast<std::uint8_t*>(std::malloc(size));
      if (data == nullptr) throw std::bad_alloc();
      b.data_ = Storage(data, detail::BufferReturn{nullptr, size});
    }
    b.size_ = size;
    return b;
  }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return data_.get_deleter().capacity; }
  bool empty() const { return size_ == 0; }
  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  ByteView view() const { return {data_.get(), size_}; }

  // Makes the buffer `size` bytes long again, within what was allocated.
  void resize_within(std::size_t size) {
    assert(size <= capacity());
    size_ = size;
  }

 private:
  friend class BufferPool;
  using Storage = std::unique_ptr<std::uint8_t[], detail::BufferReturn>;
  ByteBuffer(Storage data, std::size_t size) : data_(std::move(data)), size_(size) {}

  Storage data_;
  std::size_t size_ = 0;
};

}  // namespace tavilund
