// ByteBuffer: a heap buffer of bytes whose contents are not zero-filled when
// it is made, for data that is written over at once (a file read in, a body
// sealed in place). Its size can shrink within the allocation; it never
// grows.
//
// Thread-safety: a plain value (move-only).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "lib/bytes.hpp"

namespace tavilund {

class ByteBuffer {
 public:
  ByteBuffer() = default;

  // `size` bytes of unspecified contents. Throws std::bad_alloc when memory
  // runs out.
  static ByteBuffer for_overwrite(std::size_t size) {
    ByteBuffer b;
    if (size > 0) b.data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    b.size_ = size;
    b.capacity_ = size;
    return b;
  }

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  ByteView view() const { return {data_.get(), size_}; }

  // Makes the buffer `size` bytes long again, within what was allocated.
  void resize_within(std::size_t size) {
    assert(size <= capacity_);
    size_ = size;
  }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tavilund
